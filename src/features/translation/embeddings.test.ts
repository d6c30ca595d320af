import { describe, expect, it, vi } from "vitest";

import {
  DEFAULT_MODEL_HUB_HOST,
  clearEmbeddingModelCache,
  fetchWithAnswerTimeout,
  modelHubFrom,
  modelHubHost,
  configureEmbeddingRuntime,
  decodeEmbedding,
  embeddingModelFromExtractor,
  encodeEmbedding,
  topSemanticMatches,
  type EmbeddingRuntimeEnv,
} from "./embeddings";
import { aggregateTagFrequencies } from "./tagFrequency";

describe("stored vector form", () => {
  it("writes little-endian 32-bit floats and reads them back", () => {
    const bytes = encodeEmbedding([1, -0.5]);
    expect(Array.from(bytes)).toEqual([0, 0, 128, 63, 0, 0, 0, 191]);
    expect(Array.from(decodeEmbedding(Array.from(bytes), 2))).toEqual([1, -0.5]);
  });

  it.each([
    ["reads only dim floats of a longer array", [0, 0, 128, 63, 9, 9, 9, 9], 1, [1]],
    ["reads an empty vector", [], 0, []],
  ])("%s", (_name, bytes, dim, vector) => {
    expect(Array.from(decodeEmbedding(bytes, dim))).toEqual(vector);
  });

  it("refuses bytes too short for the vector", () => {
    expect(() => decodeEmbedding([0, 0, 128], 1)).toThrow("needs 4 bytes, but 3 were stored");
  });
});

describe("topSemanticMatches", () => {
  const vectors = new Map([
    ["a", Float32Array.from([1, 0])],
    ["b", Float32Array.from([0.6, 0.8])],
    ["c", Float32Array.from([0, 1])],
  ]);

  it("answers the nearest keys best first, eight by default", () => {
    const query = Float32Array.from([0, 1]);
    expect(topSemanticMatches(query, vectors).map((m) => m.tagKey)).toEqual(["c", "b", "a"]);
    const best = topSemanticMatches(query, vectors, 2);
    expect(best.map((m) => m.tagKey)).toEqual(["c", "b"]);
    expect(best[1]!.score).toBeCloseTo(0.8, 6);
  });
});

describe("embedding runtime configuration", () => {
  it.each([
    [{}, "https://huggingface.co/"],
    [null, "https://huggingface.co/"],
    [{ modelHub: 7 }, "https://huggingface.co/"],
    [{ modelHub: "http://127.0.0.1:47361" }, "http://127.0.0.1:47361/"],
    [{ modelHub: "https://mirror.example/hf/" }, "https://mirror.example/hf/"],
    [{ modelHub: "javascript:alert(1)" }, "https://huggingface.co/"],
  ])("takes the model hub of the host's answer %j as %s", (answer, expected) => {
    expect(modelHubFrom(answer)).toBe(expected);
  });

  it.each([
    ["names a hub", async () => new Response(JSON.stringify({ modelHub: "http://127.0.0.1:9" })), "http://127.0.0.1:9/"],
    ["answers 404", async () => new Response("no", { status: 404 }), DEFAULT_MODEL_HUB_HOST],
    ["answers no JSON", async () => new Response("<html>"), DEFAULT_MODEL_HUB_HOST],
    ["cannot be reached", async () => Promise.reject(new TypeError("offline")), DEFAULT_MODEL_HUB_HOST],
  ])("asks the host for the hub at run time: when it %s", async (_name, answer, expected) => {
    const asked: string[] = [];
    const fetchEndpoints = (async (url: string) => {
      asked.push(url);
      return answer();
    }) as unknown as typeof fetch;
    expect(await modelHubHost(fetchEndpoints, "app://localhost/index.html")).toBe(expected);
    expect(asked).toEqual(["app://localhost/endpoints.json"]);
  });

  it("loads the runtime from the application, models only from the hub, on one thread", () => {
    const env: EmbeddingRuntimeEnv = {
      allowRemoteModels: false,
      allowLocalModels: true,
      remoteHost: "https://mirror.invalid/",
      useBrowserCache: false,
      cacheKey: "other",
      useWasmCache: true,
      backends: { onnx: { wasm: { wasmPaths: "https://cdn.jsdelivr.net/npm/onnxruntime-web/dist/", numThreads: 4 } } },
    };
    configureEmbeddingRuntime(
      env,
      { mjs: "app://localhost/assets/ort.mjs", wasm: "app://localhost/assets/ort.wasm" },
      modelHubFrom({}),
    );
    // The hub's answers are awaited for a bounded time only.
    expect(typeof env.fetch).toBe("function");
    delete env.fetch;
    expect(env).toEqual({
      allowRemoteModels: true,
      allowLocalModels: false,
      remoteHost: DEFAULT_MODEL_HUB_HOST,
      useBrowserCache: true,
      cacheKey: "transformers-cache",
      useWasmCache: false,
      backends: {
        onnx: {
          wasm: {
            wasmPaths: { mjs: "app://localhost/assets/ort.mjs", wasm: "app://localhost/assets/ort.wasm" },
            numThreads: 1,
            proxy: false,
          },
        },
      },
    });
  });

  it("prefixes passages and queries and reads the vector length from the output", async () => {
    const seen: string[][] = [];
    const model = embeddingModelFromExtractor(async (texts, options) => {
      seen.push(texts);
      expect(options).toEqual({ pooling: "mean", normalize: true });
      // Three values per text: the length is whatever the model gives.
      return { dims: [texts.length, 3], data: Float32Array.from(texts.flatMap((_, i) => [i, i, i])) };
    });
    const passages = await model.embedPassages(["red fox", "snow"]);
    expect(passages.map((v) => Array.from(v))).toEqual([
      [0, 0, 0],
      [1, 1, 1],
    ]);
    expect(Array.from(await model.embedQuery("여우"))).toEqual([0, 0, 0]);
    expect(await model.embedPassages([])).toEqual([]);
    expect(seen).toEqual([["passage: red fox", "passage: snow"], ["query: 여우"]]);
  });
});

describe("aggregateTagFrequencies", () => {
  it("counts chunks per tag, keeping the first chunk's spelling and category", () => {
    const chunks = [
      { textEn: "Red Fox, snow, red fox", category: "SUBJECT" },
      { textEn: "red fox., forest", category: "SETTING" },
      { textEn: "forest, ", category: "SETTING" },
      { textEn: "alpine", category: "SETTING" },
    ];
    expect(aggregateTagFrequencies(chunks)).toEqual([
      { tag: "forest", count: 2, category: "SETTING" },
      { tag: "Red Fox", count: 2, category: "SUBJECT" },
      { tag: "alpine", count: 1, category: "SETTING" },
      { tag: "snow", count: 1, category: "SUBJECT" },
    ]);
  });
});

/** A cache storage of named caches holding answers, as the page's `caches`. */
function fakeCacheStorage(contents: Record<string, Response[]>): CacheStorage {
  const named = new Map(Object.entries(contents));
  return {
    has: async (name: string) => named.has(name),
    delete: async (name: string) => named.delete(name),
    keys: async () => [...named.keys()],
    open: async (name: string) => {
      const answers = named.get(name) ?? [];
      return {
        keys: async () => answers.map((_, i) => new Request(`https://hub.test/${i}`)),
        match: async (request: Request) => answers[Number(new URL(request.url).pathname.slice(1))],
      } as unknown as Cache;
    },
  } as unknown as CacheStorage;
}

describe("the model's files in the page's cache", () => {
  it("counts what it drops: stated lengths, else the bodies", async () => {
    const storage = fakeCacheStorage({
      "transformers-cache": [
        new Response("x", { headers: { "content-length": "1000" } }),
        new Response("twelve bytes"),
      ],
      other: [new Response("kept")],
    });
    expect(await clearEmbeddingModelCache(storage)).toBe(1012);
    expect(await storage.keys()).toEqual(["other"]);
    expect(await clearEmbeddingModelCache(storage)).toBe(0);
    expect(await clearEmbeddingModelCache(undefined)).toBe(0);
  });

  it("fails a request the hub takes and never answers, and leaves a slow answer alone", async () => {
    vi.useFakeTimers();
    try {
      const hanging = fetchWithAnswerTimeout(
        (_input, init) =>
          new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal!.reason))),
        30_000,
      );
      const hung = hanging("https://hub.test/model.onnx");
      const failed = expect(hung).rejects.toThrow("The model hub did not answer within 30 s.");
      await vi.advanceTimersByTimeAsync(30_000);
      await failed;

      const slow = fetchWithAnswerTimeout(
        () => new Promise((resolve) => setTimeout(() => resolve(new Response("ok")), 29_000)),
        30_000,
      );
      const answer = slow("https://hub.test/config.json");
      await vi.advanceTimersByTimeAsync(29_000);
      expect(await (await answer).text()).toBe("ok");
    } finally {
      vi.useRealTimers();
    }
  });
});
