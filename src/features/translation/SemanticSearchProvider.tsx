import { createContext, useContext, useMemo, type ReactNode } from "react";

export type EmbeddingModelStatus = "idle" | "loading" | "ready" | "error";

export interface SemanticSearchValue {
  modelStatus: EmbeddingModelStatus;
  /** Tag key → unit-length vector of the embedding model. */
  cache: ReadonlyMap<string, Float32Array>;
  ensureModelLoading: () => void;
  reconcileTags: (tags: readonly string[]) => void;
  /** Similarity of each candidate tag key to the query; empty while the model is not ready. */
  scoreQuery: (query: string, candidateKeys: readonly string[]) => Promise<Map<string, number>>;
}

const SemanticSearchContext = createContext<SemanticSearchValue | null>(null);

const EMPTY_CACHE: ReadonlyMap<string, Float32Array> = new Map();

/**
 * Search by meaning. This build ships no on-device embedding model, so the
 * status is settled as "error" from the start: searches match by spelling and
 * translation alone and never wait for a model.
 */
export function SemanticSearchProvider({ children }: { children: ReactNode }) {
  const value = useMemo<SemanticSearchValue>(
    () => ({
      modelStatus: "error",
      cache: EMPTY_CACHE,
      ensureModelLoading: () => {},
      reconcileTags: () => {},
      scoreQuery: async () => new Map(),
    }),
    [],
  );
  return <SemanticSearchContext.Provider value={value}>{children}</SemanticSearchContext.Provider>;
}

export function useSemanticSearch(): SemanticSearchValue {
  const value = useContext(SemanticSearchContext);
  if (value === null) {
    throw new Error("useSemanticSearch() must be used within a SemanticSearchProvider");
  }
  return value;
}
