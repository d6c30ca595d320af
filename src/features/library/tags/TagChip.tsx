import { chipStyle, toneColors } from "./chipColors";
import "./tags.css";

export interface TagChipProps {
  label: string;
  category?: string | null;
  count?: number;
  /** Found by meaning rather than by text. */
  semantic?: boolean;
  onClick?: () => void;
}

/** The compact chip of the search suggestions. */
export function TagChip({ label, category, count, semantic = false, onClick }: TagChipProps) {
  return (
    <button
      type="button"
      className={semantic ? "tag-chip tag-chip--semantic" : "tag-chip"}
      style={chipStyle(toneColors("category", category))}
      title={semantic ? "Semantically related match" : undefined}
      onClick={onClick}
    >
      {count === undefined ? label : `${label} (${count})`}
    </button>
  );
}
