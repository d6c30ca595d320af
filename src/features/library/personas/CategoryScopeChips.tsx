import { useI18n } from "../../../shared/i18n";
import { ANALYSIS_CATEGORIES, resolveCategoryScope } from "../../analysis";
import { useCategoryNames } from "./CategoryScopeEditor";

/** The analysis scope of a persona as a row of chips. */
export function CategoryScopeChips({ targetCategories }: { targetCategories: readonly string[] | null | undefined }) {
  const { t } = useI18n();
  const texts = t.personas.categoryScope;
  const names = useCategoryNames();
  const covered = resolveCategoryScope(targetCategories);
  const everything = covered.length === ANALYSIS_CATEGORIES.length;

  return (
    <div className="category-scope-chips" role="group" aria-label={texts.title} title={texts.title}>
      {everything ? (
        <span className="category-scope-chip">{texts.allLabel}</span>
      ) : (
        <>
          <span className="category-scope-chips-count">{`${covered.length}/${ANALYSIS_CATEGORIES.length}`}</span>
          {covered.map((category) => {
            const name = names(category);
            return (
              <span key={category} className="category-scope-chip" title={name.display}>
                {name.shown}
              </span>
            );
          })}
        </>
      )}
    </div>
  );
}
