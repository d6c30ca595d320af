import type { CSSProperties } from "react";
import { useI18n } from "../../../shared/i18n";
import { categoryLabel } from "../../analysis";

export interface CategoryLabelProps {
  category: string | null | undefined;
  /** Style of the English part. */
  englishStyle?: CSSProperties;
  style?: CSSProperties;
  layout?: "inline" | "stacked";
}

/** The English label in bold, with the interface language's label when it adds something. */
export function CategoryLabel({ category, englishStyle, style, layout = "inline" }: CategoryLabelProps) {
  const { t, locale } = useI18n();
  const { english, translated } = categoryLabel(category, t.categories, locale);
  return (
    <span className={`category-label category-label--${layout}`} style={style}>
      <span className="category-label__en" style={englishStyle}>
        {english}
      </span>
      {translated !== undefined && (
        <span className="category-label__translated">
          {layout === "inline" && <span aria-hidden="true"> · </span>}
          {translated}
        </span>
      )}
    </span>
  );
}
