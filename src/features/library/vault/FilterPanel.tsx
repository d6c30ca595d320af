import { useDeferredValue, useEffect, useState } from "react";
import { pluralText, useI18n } from "../../../shared/i18n";
import { readLocal, writeLocal } from "../../../shared/localStore";
import {
  ChevronDownIcon,
  ChevronRightIcon,
  MagnifierIcon,
  isCommitEnter,
  isShortWindow,
  useWindowSize,
} from "../../../shared/ui";
import { vaultPartShown } from "../../../shared/vaultOpening";
import type { VaultFilterFacets } from "../../../ipc/bindings.generated";
import { useDefaultOnFlag } from "../../preferences";
import { useTagSuggestions } from "../../translation";
import { TagChip } from "../tags/TagChip";
import { FilterConsole } from "./FilterConsole";
import type { MatchMode } from "./FilterProvider";
import { tagCountsOf, type TagCount } from "./filterLogic";
import { TagCloud, TagCloudSkeleton } from "./TagCloud";
import "./vault.css";

export interface FilterPanelProps {
  /** The gallery's scope, whose per-category tag counts the cloud asks for. */
  personaId: string | null;
  /** The scope's tag and subject-type counts; undefined while they load. */
  facets: VaultFilterFacets | undefined;
  selectedTags: readonly string[];
  matchMode: MatchMode;
  searchQuery: string;
  selectedSubjectTypes: readonly string[];
  onToggleTag: (tag: string) => void;
  onSetMatchMode: (mode: MatchMode) => void;
  onSetSearchQuery: (query: string) => void;
  onSetSubjectTypeFilter: (types: string[]) => void;
  onClearAll: () => void;
}

const NO_TAGS: readonly TagCount[] = [];

// The cloud's order for an answer, kept with the answer: React may set a
// low-priority render aside and start it again (an image loading, a setting
// arriving), and each new start would otherwise sort every tag again.
const sortedTagCounts = new WeakMap<VaultFilterFacets["tags"], readonly TagCount[]>();

function tagCountsOfFacets(facets: VaultFilterFacets | undefined): readonly TagCount[] {
  if (facets === undefined) return NO_TAGS;
  let counts = sortedTagCounts.get(facets.tags);
  if (counts === undefined) {
    counts = tagCountsOf(facets.tags);
    sortedTagCounts.set(facets.tags, counts);
  }
  return counts;
}
export const MAX_SUGGESTIONS = 8;

/** Local-storage key of the user's choice to fold the category bar and the tag cloud ("true" / "false"). */
export const FILTERS_FOLDED_KEY = "vaultFiltersFolded";

/**
 * Whether the category bar and the tag cloud are folded to one line. Only a
 * short window folds them (at first, and then as the user last chose there):
 * in a taller one they leave the cards room and always show.
 */
function useFiltersFold(): { foldable: boolean; folded: boolean; toggle: () => void } {
  const foldable = isShortWindow(useWindowSize().height);
  const [choice, setChoice] = useState(() => readLocal(FILTERS_FOLDED_KEY));
  const folded = foldable && choice !== "false";
  const toggle = () => {
    const next = folded ? "false" : "true";
    writeLocal(FILTERS_FOLDED_KEY, next);
    setChoice(next);
  };
  return { foldable, folded, toggle };
}

export function FilterPanel({
  personaId,
  facets,
  selectedTags,
  matchMode,
  searchQuery,
  selectedSubjectTypes,
  onToggleTag,
  onSetMatchMode,
  onSetSearchQuery,
  onSetSubjectTypeFilter,
  onClearAll,
}: FilterPanelProps) {
  const [typed, setTyped] = useState(searchQuery);
  useEffect(() => setTyped(searchQuery), [searchQuery]);
  const inline = useDefaultOnFlag("show_tag_inline_translation").data ?? true;

  // Sorting thousands of tags again waits for a low-priority render; the first
  // counts of the scope are drawn at once (nothing on screen to keep responsive
  // yet, and the skeleton would otherwise stay behind every other update).
  const laterFacets = useDeferredValue(facets, undefined);
  const deferredFacets = laterFacets ?? facets;
  const tagCounts = tagCountsOfFacets(deferredFacets);
  const tagsShown = deferredFacets !== undefined;
  useEffect(() => {
    if (tagsShown) vaultPartShown("tags");
  }, [tagsShown]);
  const blank = typed.trim() === "";
  const { t, locale } = useI18n();
  const fold = useFiltersFold();
  const activeFilters = selectedTags.length + selectedSubjectTypes.length;
  const { suggestions, isWarmingUp, meaningUnavailable } = useTagSuggestions(blank ? "" : typed, tagCounts, {
    excludeTags: selectedTags,
    maxResults: MAX_SUGGESTIONS,
  });

  const pickSuggestion = (tag: string) => {
    onToggleTag(tag);
    setTyped("");
    onSetSearchQuery("");
  };

  return (
    <div className="filter-panel">
      <div className="filter-panel__top">
        <div className="filter-panel__match" role="group">
          {(["AND", "OR"] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              className="filter-panel__match-button"
              disabled={matchMode === mode}
              aria-pressed={matchMode === mode}
              onClick={() => onSetMatchMode(mode)}
            >
              {mode === "AND" ? "Match all (AND)" : "Match any (OR)"}
            </button>
          ))}
        </div>
        <label className="filter-panel__search">
          <MagnifierIcon size={14} />
          <input
            type="text"
            value={typed}
            placeholder="Search by tag or filename... (Enter to search)"
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (isCommitEnter(event)) onSetSearchQuery(typed);
            }}
          />
        </label>
      </div>

      {!blank && (suggestions.length > 0 || isWarmingUp) && (
        <div className="filter-panel__suggestions">
          {suggestions.map((s) => (
            <span key={s.tag} className="filter-panel__suggestion">
              <TagChip
                label={s.tag}
                category={s.item.category}
                count={s.item.count}
                semantic={s.semantic}
                onClick={() => pickSuggestion(s.tag)}
              />
              {inline && s.translation ? (
                <span className="filter-panel__suggestion-translation">{s.translation}</span>
              ) : null}
            </span>
          ))}
          {isWarmingUp && <span className="filter-panel__warming">Semantic search warming up…</span>}
        </div>
      )}

      {!blank && suggestions.length === 0 && !isWarmingUp && meaningUnavailable && (
        <p className="filter-panel__hint" role="status">
          {t.vaultSearch.meaningUnavailable}
        </p>
      )}

      {fold.foldable && (
        <button
          type="button"
          className="filter-panel__fold"
          aria-expanded={!fold.folded}
          title={fold.folded ? t.vaultSearch.filtersUnfoldTitle : t.vaultSearch.filtersFoldTitle}
          onClick={fold.toggle}
        >
          {fold.folded ? <ChevronRightIcon size={14} /> : <ChevronDownIcon size={14} />}
          <span className="filter-panel__fold-label">{t.vaultSearch.filtersToggle}</span>
          {tagsShown && (
            <span className="filter-panel__fold-count">
              {pluralText(t.promptTemplates, "tags", tagCounts.length, locale, tagCounts.length.toLocaleString(locale))}
            </span>
          )}
          {fold.folded && activeFilters > 0 && (
            <span className="filter-panel__fold-active">
              {pluralText(t.vaultSearch, "filtersActive", activeFilters, locale)}
            </span>
          )}
        </button>
      )}

      {!fold.folded && (
        <FilterConsole
          subjectCounts={facets?.subjectTypes ?? []}
          imageCount={facets?.imageCount ?? 0}
          selectedSubjectTypes={selectedSubjectTypes}
          onSetSubjectTypeFilter={onSetSubjectTypeFilter}
          selectedTags={selectedTags}
          onToggleTag={onToggleTag}
          onClearAll={onClearAll}
        />
      )}

      {/* Kept mounted while folded: the cloud loads the translations the suggestions match. */}
      <div className="filter-panel__cloud" hidden={fold.folded}>
        {deferredFacets === undefined ? (
          <TagCloudSkeleton />
        ) : (
          <TagCloud
            counts={tagCounts}
            personaId={personaId}
            selectedTags={selectedTags}
            onToggleTag={onToggleTag}
            shown={!fold.folded}
          />
        )}
      </div>
    </div>
  );
}
