import { createContext, useContext, type ReactNode } from "react";

export interface SemanticMatch {
  tagKey: string;
  score: number;
}

export interface SemanticSearchValue {
  /** True while the embedding model is loading for a search. */
  isWarmingUp: boolean;
  /** Tags of `candidates` close in meaning to the text; none when the model is unavailable. */
  search: (text: string, candidates: readonly string[]) => Promise<SemanticMatch[]>;
}

const SemanticSearchContext = createContext<SemanticSearchValue | null>(null);

export function SemanticSearchProvider({ children }: { children: ReactNode }) {
  const value: SemanticSearchValue = { isWarmingUp: false, search: async () => [] };
  return <SemanticSearchContext.Provider value={value}>{children}</SemanticSearchContext.Provider>;
}

export function useSemanticSearch(): SemanticSearchValue {
  const value = useContext(SemanticSearchContext);
  if (value === null) {
    throw new Error("useSemanticSearch() must be used within a SemanticSearchProvider");
  }
  return value;
}
