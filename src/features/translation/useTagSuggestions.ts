import { useTagSearch, type TagSearchOptions } from "./semanticSearchContext";
import type { RankedMatch } from "./rankTagMatches";

export interface TagSuggestionItem {
  tag: string;
  count: number;
  category?: string | null;
}

export type TagSuggestionOptions = TagSearchOptions;

export type TagSuggestion<T extends TagSuggestionItem = TagSuggestionItem> = RankedMatch<T>;

export interface TagSuggestionsResult<T extends TagSuggestionItem = TagSuggestionItem> {
  suggestions: TagSuggestion<T>[];
  /** True while the embedding model loads for a non-blank text. */
  isWarmingUp: boolean;
  /** The embedding model could not be loaded: only spellings are matched. */
  meaningUnavailable: boolean;
}

/** The views' shorthand for `useTagSearch`: ranked tags and the warming-up flag. */
export function useTagSuggestions<T extends TagSuggestionItem>(
  text: string,
  items: readonly T[],
  options: TagSuggestionOptions = {},
): TagSuggestionsResult<T> {
  const { results, isSemanticWarmingUp, modelStatus } = useTagSearch(text, items, options);
  return {
    suggestions: results,
    isWarmingUp: isSemanticWarmingUp,
    meaningUnavailable: options.semantic !== false && modelStatus === "error",
  };
}
