// Finding tags by meaning as well as by spelling. An on-device multilingual
// embedding model turns tags and queries into unit vectors; the nearest tags
// join the ones whose text or translation contains the query. Tag vectors are
// stored by the back end, so each tag is embedded once per device.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { ipcCommands, type NewTagEmbedding, type TagEmbedding } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import {
  EMBEDDING_MODEL_ID,
  decodeEmbedding,
  encodeEmbedding,
  loadEmbeddingModel,
  topSemanticMatches,
  type EmbeddingModel,
} from "./embeddings";
import {
  DEFAULT_SEMANTIC_FLOOR,
  normalizeTagKey,
  rankTagMatches,
  type RankCandidate,
  type RankedMatch,
} from "./rankTagMatches";
import { useTagTranslations } from "./TagTranslationProvider";
import { afterVaultOpens } from "../../shared/vaultOpening";

export type EmbeddingModelStatus = "idle" | "loading" | "ready" | "error";

export interface SemanticSearchValue {
  modelStatus: EmbeddingModelStatus;
  /** Tag key → unit-length vector of the current model. */
  cache: ReadonlyMap<string, Float32Array>;
  ensureModelLoading: () => void;
  reconcileTags: (tags: readonly string[]) => void;
  /** The model is ready and the stored vectors have been read: tags can be embedded now. */
  readyToEmbed: boolean;
}

export const TAG_EMBEDDINGS_QUERY_KEY = ["tag-embeddings", "all"] as const;
export const EMBED_BATCH_SIZE = 8;
const IDLE_TIMEOUT_MS = 200;

const SemanticSearchContext = createContext<SemanticSearchValue | null>(null);
// The query side needs the model itself; views only see the four members above.
const EmbeddingModelContext = createContext<{ current: EmbeddingModel | null } | null>(null);

/** Lets the browser paint and handle input before the next slice of model work. */
function waitForIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") {
      requestIdleCallback(() => resolve(), { timeout: IDLE_TIMEOUT_MS });
    } else {
      setTimeout(resolve, 0);
    }
  });
}

// The tags of a candidate list as one text, kept per list: a low-priority
// render that React starts again would otherwise join thousands of tags again.
const candidateSignatures = new WeakMap<readonly RankCandidate[], string>();

function signatureOf(candidates: readonly RankCandidate[]): string {
  let signature = candidateSignatures.get(candidates);
  if (signature === undefined) {
    signature = candidates.map((c) => c.tag).join("\n");
    candidateSignatures.set(candidates, signature);
  }
  return signature;
}

function decodeRows(rows: readonly TagEmbedding[], onlyCurrentModel: boolean): Map<string, Float32Array> {
  const decoded = new Map<string, Float32Array>();
  for (const row of rows) {
    if (onlyCurrentModel && row.modelId !== EMBEDDING_MODEL_ID) continue;
    try {
      decoded.set(row.tagKey, decodeEmbedding(row.embedding, row.dim));
    } catch (error) {
      console.warn("Skipped an unreadable stored tag vector:", error);
    }
  }
  return decoded;
}

export interface SemanticSearchProviderProps {
  children: ReactNode;
  /** Where the model comes from; the on-device embedding model unless a host supplies another. */
  loadModel?: () => Promise<EmbeddingModel>;
}

export function SemanticSearchProvider({ children, loadModel = loadEmbeddingModel }: SemanticSearchProviderProps) {
  const queryClient = useQueryClient();
  const [modelStatus, setModelStatus] = useState<EmbeddingModelStatus>("idle");
  const statusRef = useRef<EmbeddingModelStatus>("idle");
  const modelRef = useRef<EmbeddingModel | null>(null);
  const [cache, setCache] = useState<ReadonlyMap<string, Float32Array>>(() => new Map());
  const cacheRef = useRef(cache);
  const inFlight = useRef(new Set<string>());
  const storedLoaded = useRef(false);
  const mounted = useRef(true);
  const loadModelRef = useRef(loadModel);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const addToCache = useCallback((vectors: ReadonlyMap<string, Float32Array>, keepExisting: boolean) => {
    if (vectors.size === 0) return;
    const next = keepExisting ? new Map([...vectors, ...cacheRef.current]) : new Map([...cacheRef.current, ...vectors]);
    cacheRef.current = next;
    if (mounted.current) setCache(next);
  }, []);

  const setStatus = useCallback((status: EmbeddingModelStatus) => {
    statusRef.current = status;
    if (mounted.current) setModelStatus(status);
  }, []);

  // The model (a large script and its weights) is loaded once the vault has opened.
  const loadPending = useRef(false);
  const ensureModelLoading = useCallback(() => {
    if (statusRef.current !== "idle" || loadPending.current) return;
    loadPending.current = true;
    afterVaultOpens(() => {
      loadPending.current = false;
      if (statusRef.current !== "idle" || !mounted.current) return;
      setStatus("loading");
      loadModelRef.current().then(
        (model) => {
          modelRef.current = model;
          setStatus("ready");
        },
        (error: unknown) => {
          console.error("Semantic search model failed to load:", error);
          setStatus("error");
        },
      );
    });
  }, [setStatus]);

  // The stored vectors are read once the model is asked for; only the first
  // answer fills the cache, later refetches leave it alone.
  const stored = useQuery({
    queryKey: TAG_EMBEDDINGS_QUERY_KEY,
    queryFn: async () => unwrapCommandResult(await ipcCommands.listAllTagEmbeddings()),
    enabled: modelStatus === "loading" || modelStatus === "ready",
    staleTime: Infinity,
  });
  // Set once the stored rows are in the cache (or could not be read, which
  // leaves nothing to wait for).
  const [storedSettled, setStoredSettled] = useState(false);
  useEffect(() => {
    if (stored.isError) setStoredSettled(true);
    if (storedLoaded.current || stored.data === undefined) return;
    storedLoaded.current = true;
    // Vectors computed while the rows were on their way are as good and stay.
    addToCache(decodeRows(stored.data, true), true);
    setStoredSettled(true);
  }, [stored.data, stored.isError, addToCache]);

  const reconcileTags = useCallback(
    (tags: readonly string[]) => {
      const model = modelRef.current;
      if (statusRef.current !== "ready" || model === null) return;
      const collected: { key: string; text: string }[] = [];
      const seen = new Set<string>();
      for (const text of tags) {
        const key = normalizeTagKey(text);
        if (key === "" || seen.has(key) || cacheRef.current.has(key) || inFlight.current.has(key)) continue;
        seen.add(key);
        collected.push({ key, text });
      }
      if (collected.length === 0) return;
      for (const { key } of collected) inFlight.current.add(key);

      void (async () => {
        for (let start = 0; start < collected.length; start += EMBED_BATCH_SIZE) {
          const slice = collected.slice(start, start + EMBED_BATCH_SIZE);
          try {
            if (start > 0) await waitForIdle();
            if (!mounted.current) return;
            const vectors = await model.embedPassages(slice.map((entry) => entry.text));
            const entries: NewTagEmbedding[] = slice.map((entry, index) => {
              const vector = vectors[index];
              if (!vector) throw new Error(`The model answered ${vectors.length} vectors for ${slice.length} tags.`);
              return {
                tagKey: entry.key,
                tagText: entry.text,
                modelId: EMBEDDING_MODEL_ID,
                dim: vector.length,
                embedding: Array.from(encodeEmbedding(vector)),
              };
            });
            const rows = unwrapCommandResult(await ipcCommands.saveTagEmbeddings(entries));
            addToCache(decodeRows(rows, false), false);
            // Marked stale only: the cache already holds these vectors and never
            // reads later fetches, so refetching every stored row per batch would
            // only move megabytes over IPC while a large library is embedded.
            void queryClient.invalidateQueries({ queryKey: TAG_EMBEDDINGS_QUERY_KEY, refetchType: "none" });
          } catch (error) {
            console.error("Failed to embed a batch of tags:", error);
          } finally {
            for (const { key } of slice) inFlight.current.delete(key);
          }
        }
      })().finally(() => {
        // Keys of slices never reached (the provider went away) must not stay claimed.
        for (const { key } of collected) inFlight.current.delete(key);
      });
    },
    [addToCache, queryClient],
  );

  const readyToEmbed = modelStatus === "ready" && storedSettled;
  const value = useMemo<SemanticSearchValue>(
    () => ({ modelStatus, cache, ensureModelLoading, reconcileTags, readyToEmbed }),
    [modelStatus, cache, ensureModelLoading, reconcileTags, readyToEmbed],
  );

  return (
    <SemanticSearchContext.Provider value={value}>
      <EmbeddingModelContext.Provider value={modelRef}>{children}</EmbeddingModelContext.Provider>
    </SemanticSearchContext.Provider>
  );
}

export function useSemanticSearch(): SemanticSearchValue {
  const value = useContext(SemanticSearchContext);
  if (value === null) {
    throw new Error("useSemanticSearch() must be used within a SemanticSearchProvider");
  }
  return value;
}

// ---------------------------------------------------------------------------
// Searching

export interface TagSearchOptions {
  excludeTags?: readonly string[];
  maxResults?: number;
  maxSemanticResults?: number;
  semanticFloor?: number;
  debounceMs?: number;
  semantic?: boolean;
}

export interface TagSearchResult<T extends RankCandidate> {
  results: RankedMatch<T>[];
  modelStatus: EmbeddingModelStatus;
  isSemanticWarmingUp: boolean;
}

const NO_SCORES: ReadonlyMap<string, number> = new Map();

/**
 * Tags matching what the user typed: by spelling of the tag or its
 * translation on every keystroke, and by meaning once the text has rested.
 */
export function useTagSearch<T extends RankCandidate>(
  query: string,
  candidates: readonly T[],
  options: TagSearchOptions = {},
): TagSearchResult<T> {
  const {
    excludeTags,
    maxResults,
    maxSemanticResults,
    semanticFloor = DEFAULT_SEMANTIC_FLOOR,
    debounceMs = 200,
    semantic = true,
  } = options;
  const { modelStatus, cache, ensureModelLoading, reconcileTags, readyToEmbed } = useSemanticSearch();
  const modelRef = useContext(EmbeddingModelContext);
  const { translations } = useTagTranslations();

  // Views often pass a fresh array with the same tags; the model work follows
  // the tags, not the array's identity.
  const candidatesRef = useRef(candidates);
  candidatesRef.current = candidates;
  const candidateSignature = signatureOf(candidates);

  useEffect(() => {
    if (semantic) ensureModelLoading();
  }, [semantic, ensureModelLoading]);

  // A request made while the model loads is dropped, so the tags are offered
  // again once it is ready (and the stored vectors are in, so that none is
  // embedded twice); otherwise a library whose tags have no stored vectors yet
  // would be searched by spelling only until its tags change.
  useEffect(() => {
    if (semantic) reconcileTags(candidatesRef.current.map((c) => c.tag));
  }, [candidateSignature, semantic, reconcileTags, readyToEmbed]);

  const [debounced, setDebounced] = useState(query);
  useEffect(() => {
    if (debounced === query) return;
    const timer = setTimeout(() => setDebounced(query), debounceMs);
    return () => clearTimeout(timer);
  }, [query, debounced, debounceMs]);

  const [scores, setScores] = useState<ReadonlyMap<string, number>>(NO_SCORES);
  useEffect(() => {
    const model = modelRef?.current ?? null;
    if (!semantic || modelStatus !== "ready" || model === null || debounced.trim() === "") {
      setScores(NO_SCORES);
      return;
    }
    let stale = false;
    const vectors = new Map<string, Float32Array>();
    for (const candidate of candidatesRef.current) {
      const key = normalizeTagKey(candidate.tag);
      const vector = cache.get(key);
      if (vector) vectors.set(key, vector);
    }
    model.embedQuery(debounced).then(
      (queryVector) => {
        if (stale) return;
        const next = new Map<string, number>();
        for (const { tagKey, score } of topSemanticMatches(queryVector, vectors, vectors.size)) next.set(tagKey, score);
        setScores(next);
      },
      (error: unknown) => {
        if (!stale) console.error("Semantic query embedding failed:", error);
      },
    );
    return () => {
      stale = true;
    };
  }, [semantic, modelStatus, debounced, cache, candidateSignature, modelRef]);

  const results = useMemo(
    () =>
      rankTagMatches(query, candidates, {
        semanticScores: scores,
        translations,
        excludeTags,
        semanticFloor,
        maxSemanticResults,
        maxResults,
      }),
    [query, candidates, scores, translations, excludeTags, semanticFloor, maxSemanticResults, maxResults],
  );

  return {
    results,
    modelStatus,
    isSemanticWarmingUp: semantic && query.trim() !== "" && modelStatus === "loading",
  };
}
