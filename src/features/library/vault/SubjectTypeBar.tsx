import { LayersIcon } from "../tags/icons";
import { subjectTypeInfo } from "../tags/subjectTypes";
import { nextSubjectSelection, type SubjectTypeCount } from "./filterLogic";

export interface SubjectTypeBarProps {
  counts: readonly SubjectTypeCount[];
  totalCount: number;
  selected: readonly string[];
  onSelect: (types: string[]) => void;
  disabled?: boolean;
}

export function SubjectTypeBar({ counts, totalCount, selected, onSelect, disabled = false }: SubjectTypeBarProps) {
  const listed = counts.map((c) => c.subjectType);
  return (
    <div className="subject-type-bar" role="group" aria-label="Category">
      <button
        type="button"
        className="subject-type-bar__button"
        aria-pressed={selected.length === 0}
        disabled={disabled}
        onClick={() => onSelect([])}
      >
        <LayersIcon size={14} />
        <span>All</span>
        <span className="subject-type-bar__count">{totalCount}</span>
      </button>
      {counts.map(({ subjectType, count }) => {
        const info = subjectTypeInfo(subjectType);
        return (
          <button
            key={subjectType}
            type="button"
            className="subject-type-bar__button"
            aria-pressed={selected.includes(subjectType)}
            disabled={disabled}
            onClick={() => onSelect(nextSubjectSelection(selected, subjectType, listed))}
          >
            {info && <info.Icon size={14} />}
            <span>{info?.label ?? subjectType}</span>
            <span className="subject-type-bar__count">{count}</span>
          </button>
        );
      })}
    </div>
  );
}
