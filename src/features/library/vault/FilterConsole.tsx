import { useMemo } from "react";
import { Icon } from "../../../shared/ui";
import type { SubjectTypeImageCount } from "../../../ipc/bindings.generated";
import { useDefaultOnFlag } from "../../preferences";
import { useTagTranslations } from "../../translation";
import { TagPill } from "../tags/TagPill";
import { SUBJECT_TYPE_IDS } from "../tags/subjectTypes";
import { subjectTypeCountsOf } from "./filterLogic";
import { SubjectTypeBar } from "./SubjectTypeBar";

export interface FilterConsoleProps {
  /** The scope's images per stored subject type, and their number. */
  subjectCounts: readonly SubjectTypeImageCount[];
  imageCount: number;
  selectedSubjectTypes: readonly string[];
  onSetSubjectTypeFilter: (types: string[]) => void;
  selectedTags: readonly string[];
  onToggleTag: (tag: string) => void;
  onClearAll: () => void;
}

function CircularArrowIcon() {
  return (
    <Icon size={14} strokeWidth={2}>
      <path d="M4 12a8 8 0 1 0 2.3-5.6" />
      <path d="M4 4v4h4" />
    </Icon>
  );
}

function ClearAllButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="filter-console__clear" title="Clear all filters" onClick={onClick}>
      <CircularArrowIcon />
      Clear all
    </button>
  );
}

const ZERO_COUNTS = SUBJECT_TYPE_IDS.map((subjectType) => ({ subjectType, count: 0 }));

export function FilterConsole({
  subjectCounts,
  imageCount,
  selectedSubjectTypes,
  onSetSubjectTypeFilter,
  selectedTags,
  onToggleTag,
  onClearAll,
}: FilterConsoleProps) {
  const { translations } = useTagTranslations();
  const inline = useDefaultOnFlag("show_tag_inline_translation").data ?? true;
  const counts = useMemo(() => subjectTypeCountsOf(subjectCounts), [subjectCounts]);
  const empty = imageCount === 0;
  const hasTags = selectedTags.length > 0;

  return (
    <div className="filter-console">
      <div className="filter-console__row">
        <span className="filter-console__label">Category</span>
        <div className="filter-console__content">
          <SubjectTypeBar
            counts={empty ? ZERO_COUNTS : counts}
            totalCount={imageCount}
            selected={selectedSubjectTypes}
            onSelect={onSetSubjectTypeFilter}
            disabled={empty}
          />
        </div>
        {!hasTags && selectedSubjectTypes.length > 0 && <ClearAllButton onClick={onClearAll} />}
      </div>
      {hasTags && (
        <div className="filter-console__row filter-console__row--tags">
          <span className="filter-console__label">
            Active Tags <span className="filter-console__badge">{selectedTags.length}</span>
          </span>
          <div className="filter-console__content filter-console__tags">
            {selectedTags.map((tag) => {
              const translation = inline ? translations.get(tag.trim().toLowerCase()) : undefined;
              return (
                <TagPill
                  key={tag}
                  label={tag}
                  tone="neutral"
                  badge="✕"
                  selected
                  translation={translation}
                  title={translation ? `Remove ${tag} (${translation})` : `Remove ${tag}`}
                  onClick={onToggleTag}
                />
              );
            })}
          </div>
          <ClearAllButton onClick={onClearAll} />
        </div>
      )}
    </div>
  );
}
