import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { I18nProvider } from "../../shared/i18n";
import { ToastProvider } from "../../shared/ui";
import { DecomposeQueueProvider } from "../analysis/DecomposeQueueProvider";
import { installFakeBackend, type FakeHandler } from "../analysis/fakeBackend";
import { EMBEDDING_MODEL_ID, encodeEmbedding, type EmbeddingModel } from "./embeddings";
import {
  SemanticSearchProvider,
  useSemanticSearch,
  useTagSearch,
  type SemanticSearchValue,
  type TagSearchOptions,
  type TagSearchResult,
} from "./semanticSearchContext";
import { TagTranslationProvider } from "./TagTranslationProvider";
import { useTagSuggestions, type TagSuggestionsResult } from "./useTagSuggestions";

// A tiny stand-in for the multilingual model: a few words share a direction,
// so a Korean query lands next to its English tag; other texts point away.
const MEANINGS: Record<string, number[]> = {
  "curly hair": [1, 0, 0],
  곱슬머리: [1, 0, 0],
  "wavy hair": [0.7, 0.71414, 0],
  "red fox": [0, 1, 0],
};
const unrelated = [0, 0, 1];
const meaningOf = (text: string) => Float32Array.from(MEANINGS[text.trim().toLowerCase()] ?? unrelated);

function fakeModel(overrides: Partial<EmbeddingModel> = {}) {
  const embedded: string[][] = [];
  const model: EmbeddingModel = {
    embedPassages: async (tags) => {
      embedded.push([...tags]);
      return tags.map(meaningOf);
    },
    embedQuery: async (text) => meaningOf(text),
    ...overrides,
  };
  return { model, embedded };
}

const stored = (tagKey: string, vector: number[], modelId = EMBEDDING_MODEL_ID) => ({
  tagKey,
  tagText: tagKey,
  modelId,
  dim: vector.length,
  embedding: Array.from(encodeEmbedding(vector)),
  createdAt: "2026-01-01 00:00:00",
});

let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(() => {
  cleanup();
  backend?.uninstall();
  vi.restoreAllMocks();
});

interface Mounted {
  semantic: () => SemanticSearchValue;
  search: () => TagSearchResult<{ tag: string; count: number }>;
  suggest: () => TagSuggestionsResult<{ tag: string; count: number }>;
  rerender: (query: string) => void;
}

function mount(options: {
  loadModel: () => Promise<EmbeddingModel>;
  handlers?: Record<string, FakeHandler>;
  query?: string;
  candidates?: { tag: string; count: number }[];
  searchOptions?: TagSearchOptions;
}): Mounted {
  const saved: unknown[] = [];
  backend = installFakeBackend({
    get_app_setting: ({ key }) => (key === "app_language" ? "ko" : null),
    get_untranslated_tag_backlog: () => ({ tagKeys: [], total: 0 }),
    purge_invalid_tag_translations: () => 0,
    get_cached_tag_translations: () => [],
    list_all_tag_embeddings: () => [],
    save_tag_embeddings: ({ entries }) => {
      saved.push(entries);
      return (entries as object[]).map((entry) => ({ ...entry, createdAt: "2026-01-01 00:00:00" }));
    },
    ...options.handlers,
  });
  let semantic!: SemanticSearchValue;
  let search!: TagSearchResult<{ tag: string; count: number }>;
  let suggest!: TagSuggestionsResult<{ tag: string; count: number }>;
  const candidates = options.candidates ?? [];
  function Probe({ query }: { query: string }) {
    semantic = useSemanticSearch();
    search = useTagSearch(query, candidates, { debounceMs: 0, ...options.searchOptions });
    suggest = useTagSuggestions(query, candidates, { debounceMs: 0, ...options.searchOptions });
    return null;
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          <DecomposeQueueProvider>
            <SemanticSearchProvider loadModel={options.loadModel}>
              <TagTranslationProvider>{children}</TagTranslationProvider>
            </SemanticSearchProvider>
          </DecomposeQueueProvider>
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  const view = render(<Probe query={options.query ?? ""} />, { wrapper });
  return {
    semantic: () => semantic,
    search: () => search,
    suggest: () => suggest,
    rerender: (query) => view.rerender(<Probe query={query} />),
  };
}

const savedKeys = () =>
  backend!.called("save_tag_embeddings").map((call) => (call.args.entries as { tagKey: string }[]).map((e) => e.tagKey));

describe("SemanticSearchProvider", () => {
  it("throws a clear error outside the provider", () => {
    function Bare() {
      useSemanticSearch();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("useSemanticSearch() must be used within a SemanticSearchProvider");
  });

  it("fills the cache from stored vectors of its own model and embeds only what is missing, 8 per save", async () => {
    const { model, embedded } = fakeModel();
    const candidates = ["red fox", "old tag", ...Array.from({ length: 9 }, (_, i) => `tag ${i}`)].map((tag) => ({
      tag,
      count: 1,
    }));
    const m = mount({
      loadModel: async () => model,
      candidates,
      handlers: {
        list_all_tag_embeddings: () => [stored("red fox", [0, 1, 0]), stored("old tag", [1, 0, 0], "another-model")],
      },
    });
    await waitFor(() => expect(m.semantic().modelStatus).toBe("ready"));
    await waitFor(() => expect(m.semantic().cache.has("red fox")).toBe(true));
    // The stored rows arrive after the first reconciliation was dropped; the next one sees them.
    act(() => m.semantic().reconcileTags(candidates.map((c) => c.tag)));
    await waitFor(() => expect(m.semantic().cache.size).toBe(11));
    expect(embedded.flat()).not.toContain("red fox");
    expect(embedded.flat()).toContain("old tag");
    expect(savedKeys().map((keys) => keys.length)).toEqual([8, 2]);
    // The stored rows are read in one bulk call, not again after every save.
    expect(backend!.called("list_all_tag_embeddings")).toHaveLength(1);
    const entry = (backend!.called("save_tag_embeddings")[0]!.args.entries as Record<string, unknown>[])[0];
    expect(entry).toMatchObject({ modelId: EMBEDDING_MODEL_ID, dim: 3 });
    expect(entry!.embedding).toHaveLength(12);
  });

  it("embeds a tag once across quick repeats and spellings that differ in case or blanks", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { model, embedded } = fakeModel({
      embedPassages: async (tags) => {
        embedded.push([...tags]);
        await gate;
        return tags.map(meaningOf);
      },
    });
    const m = mount({ loadModel: async () => model });
    act(() => m.semantic().ensureModelLoading());
    await waitFor(() => expect(m.semantic().modelStatus).toBe("ready"));
    act(() => {
      m.semantic().reconcileTags(["Red Fox", " red fox "]);
      m.semantic().reconcileTags(["RED FOX"]);
    });
    release();
    await waitFor(() => expect(m.semantic().cache.has("red fox")).toBe(true));
    expect(embedded).toEqual([["Red Fox"]]);
    expect(savedKeys()).toEqual([["red fox"]]);
  });

  it("goes on after a failed batch and tries its tags again later", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let failOnce = true;
    const { model } = fakeModel();
    const m = mount({
      loadModel: async () => model,
      handlers: {
        save_tag_embeddings: ({ entries }) => {
          if (failOnce) {
            failOnce = false;
            throw "database error: disk full";
          }
          return (entries as object[]).map((entry) => ({ ...entry, createdAt: "" }));
        },
      },
    });
    act(() => m.semantic().ensureModelLoading());
    await waitFor(() => expect(m.semantic().modelStatus).toBe("ready"));
    const tags = Array.from({ length: 10 }, (_, i) => `t${i}`);
    act(() => m.semantic().reconcileTags(tags));
    await waitFor(() => expect(m.semantic().cache.size).toBe(2));
    expect(error).toHaveBeenCalledWith("Failed to embed a batch of tags:", expect.anything());
    act(() => m.semantic().reconcileTags(tags));
    await waitFor(() => expect(m.semantic().cache.size).toBe(10));
  });
});

describe("useTagSearch", () => {
  const candidates = [
    { tag: "curly hair", count: 2 },
    { tag: "wavy hair", count: 5 },
    { tag: "hairband", count: 0 },
    { tag: "hair", count: 0 },
  ];

  it("finds a tag by meaning from another language once the query has rested", async () => {
    const { model } = fakeModel();
    const m = mount({ loadModel: async () => model, candidates, query: "" });
    await waitFor(() => expect(m.semantic().modelStatus).toBe("ready"));
    // Candidates first seen while loading get vectors when the list changes; here the test asks directly.
    act(() => m.semantic().reconcileTags(candidates.map((c) => c.tag)));
    await waitFor(() => expect(m.semantic().cache.size).toBe(4));
    m.rerender("곱슬머리");
    await waitFor(() => expect(m.search().results.length).toBeGreaterThan(0));
    expect(m.search().results.map((r) => [r.tag, r.matchKind, r.highlight])).toEqual([
      ["curly hair", "semantic", null],
    ]);
    expect(m.search().results[0]!.score).toBeCloseTo(1 + Math.log2(3) * 0.03, 5);
  });

  it("matches by text while the model loads, and says it is warming up", async () => {
    const m = mount({ loadModel: () => new Promise(() => {}), candidates, query: "hair" });
    await waitFor(() => expect(m.search().modelStatus).toBe("loading"));
    expect(m.search().isSemanticWarmingUp).toBe(true);
    expect(m.search().results.map((r) => [r.tag, r.matchKind])).toEqual([
      ["hair", "exact"],
      ["hairband", "prefix"],
      ["wavy hair", "substring"],
      ["curly hair", "substring"],
    ]);
    m.rerender("  ");
    expect(m.search().isSemanticWarmingUp).toBe(false);
  });

  it("keeps searching by text after the model failed to load, and never loads when meaning is off", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const m = mount({ loadModel: async () => Promise.reject(new Error("no network")), candidates, query: "곱슬머리" });
    await waitFor(() => expect(m.search().modelStatus).toBe("error"));
    expect(error).toHaveBeenCalledWith("Semantic search model failed to load:", expect.any(Error));
    expect(m.search().results).toEqual([]);
    // The views say why a search by meaning found nothing.
    expect(m.suggest().meaningUnavailable).toBe(true);
    m.rerender("hair");
    expect(m.search().results[0]!.tag).toBe("hair");
    cleanup();

    const load = vi.fn(() => new Promise<EmbeddingModel>(() => {}));
    const off = mount({ loadModel: load, candidates, query: "hair", searchOptions: { semantic: false } });
    expect(off.search().modelStatus).toBe("idle");
    expect(off.search().isSemanticWarmingUp).toBe(false);
    expect(off.suggest().meaningUnavailable).toBe(false);
    expect(load).not.toHaveBeenCalled();
  });
});
