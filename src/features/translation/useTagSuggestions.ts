import { useEffect, useMemo, useState } from "react";

import { useSemanticSearch } from "./SemanticSearchProvider";
import { useTagTranslations } from "./TagTranslationProvider";
import { normalizeTagKey, rankTagMatches, type MatchKind, type RankedMatch } from "./rankTagMatches";

export interface TagSuggestionItem {
  tag: string;
  count: number;
  category?: string | null;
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
  /** True when only the meaning matched. */
  semantic: boolean;
  matchKind: MatchKind;
  highlight: RankedMatch<T>["highlight"];
}

export interface TagSuggestionsResult<T extends TagSuggestionItem = TagSuggestionItem> {
  suggestions: TagSuggestion<T>[];
  /** True while the embedding model loads for a non-blank text. */
  isWarmingUp: boolean;
}

const DEBOUNCE_MS = 200;

/**
 * Tags matching what the user typed: by spelling of the tag or its
 * translation on every keystroke, and by meaning once the text rests.
 */
export function useTagSuggestions<T extends TagSuggestionItem>(
  text: string,
  items: readonly T[],
  options: TagSuggestionOptions = {},
): TagSuggestionsResult<T> {
  const { translations } = useTagTranslations();
  const semantic = useSemanticSearch();
  const { ensureModelLoading, reconcileTags, scoreQuery, modelStatus, cache } = semantic;

  useEffect(() => ensureModelLoading(), [ensureModelLoading]);
  useEffect(() => reconcileTags(items.map((item) => item.tag)), [items, reconcileTags]);

  const [debounced, setDebounced] = useState(text);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(text), DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const [scores, setScores] = useState<ReadonlyMap<string, number>>(() => new Map());
  useEffect(() => {
    if (modelStatus !== "ready" || debounced.trim() === "") {
      // Keep the same empty map, so views passing fresh arrays do not re-render in a loop.
      setScores((current) => (current.size === 0 ? current : new Map()));
      return;
    }
    let stale = false;
    scoreQuery(debounced, items.map((item) => normalizeTagKey(item.tag)))
      .then((next) => {
        if (!stale) setScores(next);
      })
      .catch((error) => console.error("Semantic query embedding failed:", error));
    return () => {
      stale = true;
    };
  }, [debounced, modelStatus, cache, items, scoreQuery]);

  const { excludeTags, maxResults, maxSemanticResults } = options;
  const suggestions = useMemo(
    () =>
      rankTagMatches(text, items, { semanticScores: scores, translations, excludeTags, maxResults, maxSemanticResults }).map(
        (match): TagSuggestion<T> => ({
          tag: match.tag,
          item: match.item,
          translation: match.translation,
          semantic: match.semantic,
          matchKind: match.matchKind,
          highlight: match.highlight,
        }),
      ),
    [text, items, scores, translations, excludeTags, maxResults, maxSemanticResults],
  );

  return { suggestions, isWarmingUp: modelStatus === "loading" && text.trim() !== "" };
}
