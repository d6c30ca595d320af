import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export type MatchMode = "AND" | "OR";

export interface FilterState {
  selectedTags: string[];
  matchMode: MatchMode;
  searchQuery: string;
  selectedSubjectTypes: string[];
  toggleTag: (tag: string) => void;
  setMatchMode: (mode: MatchMode) => void;
  setSearchQuery: (query: string) => void;
  setSubjectTypeFilter: (types: string[]) => void;
  clearAll: () => void;
}

/**
 * A tag equal to a selected one ignoring letter case removes every such
 * selected tag; any other tag is appended as written.
 */
export function toggleTagIn(tags: readonly string[], tag: string): string[] {
  const lower = tag.toLowerCase();
  if (tags.some((t) => t.toLowerCase() === lower)) {
    return tags.filter((t) => t.toLowerCase() !== lower);
  }
  return [...tags, tag];
}

const FilterContext = createContext<FilterState | null>(null);

/** The gallery filters shared by the vault, the persona pages and the inspector. */
export function FilterProvider({ children }: { children?: ReactNode }) {
  const [selectedTags, setSelectedTags] = useState<string[]>([]);
  const [matchMode, setMatchMode] = useState<MatchMode>("AND");
  const [searchQuery, setSearchQuery] = useState("");
  const [selectedSubjectTypes, setSelectedSubjectTypes] = useState<string[]>([]);

  const toggleTag = useCallback((tag: string) => setSelectedTags((tags) => toggleTagIn(tags, tag)), []);
  const setSubjectTypeFilter = useCallback((types: string[]) => setSelectedSubjectTypes([...types]), []);
  const clearAll = useCallback(() => {
    setSelectedTags([]);
    setSearchQuery("");
    setSelectedSubjectTypes([]);
  }, []);

  const value = useMemo<FilterState>(
    () => ({
      selectedTags,
      matchMode,
      searchQuery,
      selectedSubjectTypes,
      toggleTag,
      setMatchMode,
      setSearchQuery,
      setSubjectTypeFilter,
      clearAll,
    }),
    [selectedTags, matchMode, searchQuery, selectedSubjectTypes, toggleTag, setSubjectTypeFilter, clearAll],
  );
  return <FilterContext.Provider value={value}>{children}</FilterContext.Provider>;
}

export function useFilterState(): FilterState {
  const value = useContext(FilterContext);
  if (!value) throw new Error("useFilterState must be used within a FilterProvider");
  return value;
}
