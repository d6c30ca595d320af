export interface TagSuggestionItem {
  tag: string;
  count: number;
  category: string | null;
}

export interface TagSuggestionOptions {
  excludeTags?: readonly string[];
  maxResults?: number;
  maxSemanticResults?: number;
}

export interface TagSuggestion<T extends TagSuggestionItem = TagSuggestionItem> {
  tag: string;
  item: T;
  translation: string | null;
  semantic: boolean;
}

export interface TagSuggestionsResult<T extends TagSuggestionItem = TagSuggestionItem> {
  suggestions: TagSuggestion<T>[];
  isWarmingUp: boolean;
}

export function useTagSuggestions<T extends TagSuggestionItem>(
  _text: string,
  _items: readonly T[],
  _options: TagSuggestionOptions = {},
): TagSuggestionsResult<T> {
  return { suggestions: [], isWarmingUp: false };
}
