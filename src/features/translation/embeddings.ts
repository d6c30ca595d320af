// The on-device sentence-embedding model behind the meaning search, and the
// byte form its vectors are stored in.

import { checkBaseUrl } from "../preferences";

// The runtime's files ship with the application's own assets (the library's
// default would fetch them from a CDN). The web build of the embedding library
// runs the "asyncify" variant of the runtime.
import runtimeLoaderUrl from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url";
import runtimeWasmUrl from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url";

export const EMBEDDING_MODEL_ID = "Xenova/multilingual-e5-small";

/** The model's own convention: passages and queries carry different prefixes. */
export const PASSAGE_PREFIX = "passage: ";
export const QUERY_PREFIX = "query: ";

/** What the search needs of a model: unit-length vectors for tags and for a query. */
export interface EmbeddingModel {
  embedPassages(tags: readonly string[]): Promise<Float32Array[]>;
  embedQuery(text: string): Promise<Float32Array>;
}

/** Little-endian IEEE 32-bit floats, one after another. */
export function encodeEmbedding(vector: ArrayLike<number>): Uint8Array {
  const bytes = new Uint8Array(vector.length * 4);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < vector.length; i += 1) view.setFloat32(i * 4, vector[i]!, true);
  return bytes;
}

/** Reads exactly `dim` floats; a byte array too short for them cannot be a vector. */
export function decodeEmbedding(bytes: ArrayLike<number>, dim: number): Float32Array {
  if (!Number.isInteger(dim) || dim < 0 || bytes.length < dim * 4) {
    throw new Error(`An embedding of ${dim} values needs ${dim * 4} bytes, but ${bytes.length} were stored.`);
  }
  const raw = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>);
  const view = new DataView(raw.buffer, raw.byteOffset, raw.byteLength);
  const vector = new Float32Array(dim);
  for (let i = 0; i < dim; i += 1) vector[i] = view.getFloat32(i * 4, true);
  return vector;
}

function dot(a: Float32Array, b: Float32Array): number {
  const n = Math.min(a.length, b.length);
  let sum = 0;
  for (let i = 0; i < n; i += 1) sum += a[i]! * b[i]!;
  return sum;
}

/** The n keys whose vectors lie nearest the query (highest dot product), best first. */
export function topSemanticMatches(
  query: Float32Array,
  vectors: ReadonlyMap<string, Float32Array>,
  n = 8,
): { tagKey: string; score: number }[] {
  const scored: { tagKey: string; score: number }[] = [];
  for (const [tagKey, vector] of vectors) scored.push({ tagKey, score: dot(query, vector) });
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, Math.max(0, n));
}

// ---------------------------------------------------------------------------
// Loading the model

/** The slice of the embedding library's settings the loader touches. */
export interface EmbeddingRuntimeEnv {
  fetch?: typeof fetch;
  allowRemoteModels: boolean;
  allowLocalModels: boolean;
  remoteHost: string;
  useBrowserCache: boolean;
  cacheKey: string;
  useWasmCache: boolean;
  backends: {
    onnx: {
      wasm?: {
        wasmPaths?: unknown;
        numThreads?: number;
        proxy?: boolean;
      };
    };
  };
}

export interface RuntimeFiles {
  /** The runtime's loader module and its WebAssembly binary, served by the application itself. */
  mjs: string;
  wasm: string;
}

export const DEFAULT_MODEL_HUB_HOST = "https://huggingface.co/";
/** What the host answers about the outside services it was started with (a mirror, or a test's stand-in). */
export const RUNTIME_ENDPOINTS_PATH = "endpoints.json";

/** The hub an endpoints answer names, or the public hub when it names none usable. */
export function modelHubFrom(endpoints: unknown): string {
  const named =
    endpoints !== null && typeof endpoints === "object" ? (endpoints as { modelHub?: unknown }).modelHub : undefined;
  const checked = checkBaseUrl(typeof named === "string" ? named : "");
  return checked.ok ? `${checked.url}/` : DEFAULT_MODEL_HUB_HOST;
}

/**
 * The model hub to download the embedding model from: the host's choice at
 * start (never a setting baked into the build, so the build that is tested is
 * the one that ships); the public hub when the host names none or cannot be asked.
 */
export async function modelHubHost(fetchEndpoints: typeof fetch = fetch, base?: string): Promise<string> {
  try {
    const address = new URL(RUNTIME_ENDPOINTS_PATH, base ?? document.baseURI).href;
    const answer = await fetchEndpoints(address, { cache: "no-store" });
    if (!answer.ok) return DEFAULT_MODEL_HUB_HOST;
    return modelHubFrom(await answer.json());
  } catch {
    return DEFAULT_MODEL_HUB_HOST;
  }
}

/** The cache the embedding library keeps downloaded model files in (its default name). */
export const MODEL_FILES_CACHE = "transformers-cache";

/** The bytes a cached answer holds: its stated length, else its body's. */
async function cachedSize(response: Response | undefined): Promise<number> {
  if (!response) return 0;
  const stated = Number(response.headers.get("content-length"));
  if (Number.isFinite(stated) && stated > 0) return stated;
  return (await response.blob()).size;
}

/**
 * Drops the downloaded model files; the next load fetches them again.
 * Answers the bytes dropped (0 when there was nothing to drop).
 */
export async function clearEmbeddingModelCache(storage: CacheStorage | undefined = globalThis.caches): Promise<number> {
  if (storage === undefined || !(await storage.has(MODEL_FILES_CACHE))) return 0;
  let bytes = 0;
  try {
    const cache = await storage.open(MODEL_FILES_CACHE);
    for (const request of await cache.keys()) bytes += await cachedSize(await cache.match(request));
  } catch (error) {
    console.warn("Could not measure the search model's files:", error);
  }
  await storage.delete(MODEL_FILES_CACHE);
  return bytes;
}

/** How long the hub may take to start answering a request before the load counts as failed. */
export const HUB_ANSWER_TIMEOUT_MS = 30_000;

/**
 * The library's fetch, bounded: a hub that takes the request and never
 * answers fails the load (and the search says so) instead of leaving it
 * warming up for good. Only the wait for the answer is bounded; a large
 * file that is arriving may take as long as it takes.
 */
export function fetchWithAnswerTimeout(
  inner: typeof fetch = globalThis.fetch.bind(globalThis),
  timeoutMs = HUB_ANSWER_TIMEOUT_MS,
): typeof fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const controller = new AbortController();
    const outer = init?.signal;
    if (outer) {
      if (outer.aborted) controller.abort(outer.reason);
      else outer.addEventListener("abort", () => controller.abort(outer.reason), { once: true });
    }
    const timer = setTimeout(
      () => controller.abort(new Error(`The model hub did not answer within ${Math.round(timeoutMs / 1000)} s.`)),
      timeoutMs,
    );
    try {
      return await inner(input, { ...init, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
  }) as typeof fetch;
}

/**
 * Settles where the runtime may fetch from: its own code only from the
 * application's assets (never a CDN), the model files only from the model hub
 * (cached by the browser after the first download), and one thread inside
 * the model's own worker (no second worker of the runtime's).
 */
export function configureEmbeddingRuntime(env: EmbeddingRuntimeEnv, files: RuntimeFiles, hub: string): void {
  env.allowLocalModels = false;
  env.allowRemoteModels = true;
  env.remoteHost = hub;
  env.useBrowserCache = true;
  env.cacheKey = MODEL_FILES_CACHE;
  env.fetch = fetchWithAnswerTimeout();
  // The runtime's own files are local already; the library's wasm cache would
  // load the loader from a blob: address, which the page's script policy refuses.
  env.useWasmCache = false;
  const onnx = env.backends.onnx;
  onnx.wasm ??= {};
  onnx.wasm.wasmPaths = { mjs: files.mjs, wasm: files.wasm };
  onnx.wasm.numThreads = 1;
  onnx.wasm.proxy = false;
}

interface FeatureTensor {
  dims: readonly number[];
  data: ArrayLike<number>;
}

type FeatureExtractor = (
  texts: string[],
  options: { pooling: "mean"; normalize: boolean },
) => Promise<FeatureTensor>;

/** Splits the library's [n, dim] output into one vector per text; the length is read, never assumed. */
export function splitRows(tensor: FeatureTensor, count: number): Float32Array[] {
  const dim = tensor.dims[tensor.dims.length - 1] ?? 0;
  const rows: Float32Array[] = [];
  for (let i = 0; i < count; i += 1) rows.push(Float32Array.from(Array.prototype.slice.call(tensor.data, i * dim, (i + 1) * dim)));
  return rows;
}

export function embeddingModelFromExtractor(extract: FeatureExtractor): EmbeddingModel {
  return {
    async embedPassages(tags) {
      if (tags.length === 0) return [];
      const output = await extract(
        tags.map((tag) => PASSAGE_PREFIX + tag),
        { pooling: "mean", normalize: true },
      );
      return splitRows(output, tags.length);
    },
    async embedQuery(text) {
      const output = await extract([QUERY_PREFIX + text], { pooling: "mean", normalize: true });
      return splitRows(output, 1)[0]!;
    },
  };
}

let modelLoad: Promise<EmbeddingModel> | null = null;

/**
 * Loads the model once per page; later callers share the same load, and a
 * failed load stays failed until the application is reloaded. The files of a
 * failed load are dropped from the cache: a damaged or cut-off download would
 * otherwise fail every later start the same way without asking the hub again.
 */
export function loadEmbeddingModel(): Promise<EmbeddingModel> {
  modelLoad ??= loadModelOnce().catch(async (error: unknown) => {
    await clearEmbeddingModelCache().catch((clearError: unknown) => {
      console.warn("Could not drop the files of the failed search model load:", clearError);
    });
    throw error;
  });
  return modelLoad;
}

/** What the page tells the model's worker, and what it answers. */
export type EmbeddingWorkerRequest =
  | { type: "load"; hub: string; files: RuntimeFiles }
  | { type: "embed"; id: number; texts: string[] };
export type EmbeddingWorkerAnswer =
  | { type: "ready" }
  | { type: "failed"; message: string }
  | { type: "embedded"; id: number; dims: number[]; data: Float32Array }
  | { type: "embedFailed"; id: number; message: string };

/**
 * Builds the feature extractor: the runtime set up as above, the model's
 * files from the hub (or the cache). Runs where the model is to live: in the
 * model's worker, or on the page where there are no workers.
 */
export async function createFeatureExtractor(hub: string, files: RuntimeFiles): Promise<FeatureExtractor> {
  // The model's files (over 100 MB) are kept in the web view's cache storage;
  // without it every start would download them again, so the search stays
  // text-only instead.
  if (typeof caches === "undefined") {
    throw new Error("The embedding model needs the web view's cache storage, which is not available here.");
  }
  const library = await import("@huggingface/transformers");
  configureEmbeddingRuntime(library.env as unknown as EmbeddingRuntimeEnv, files, hub);
  const extractor = await library.pipeline("feature-extraction", EMBEDDING_MODEL_ID, {
    dtype: "q8",
    device: "wasm",
  });
  return (texts, options) => extractor(texts, options) as unknown as Promise<FeatureTensor>;
}

function runtimeFiles(): RuntimeFiles {
  return {
    mjs: new URL(runtimeLoaderUrl, document.baseURI).href,
    wasm: new URL(runtimeWasmUrl, document.baseURI).href,
  };
}

/** A worker that could not even start (the engine refuses it); the model then runs on the page. */
class WorkerUnavailable extends Error {}

/**
 * The model in a worker of its own: compiling the runtime, building its
 * session and every embedding happen off the page's thread, so typing never
 * waits for them.
 */
function loadInWorker(hub: string, files: RuntimeFiles): Promise<EmbeddingModel> {
  return new Promise<EmbeddingModel>((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./embeddingWorker.ts", import.meta.url), { type: "module", name: "search model" });
    } catch (error) {
      reject(new WorkerUnavailable(String(error)));
      return;
    }
    const pending = new Map<number, { done: (tensor: FeatureTensor) => void; fail: (error: Error) => void }>();
    let nextId = 1;
    let ready = false;
    worker.addEventListener("error", (event) => {
      event.preventDefault();
      const error = new Error(`The search model's worker stopped: ${event.message || "no reason given"}`);
      if (!ready) reject(new WorkerUnavailable(error.message));
      for (const call of pending.values()) call.fail(error);
      pending.clear();
    });
    worker.addEventListener("message", (event: MessageEvent<EmbeddingWorkerAnswer>) => {
      const answer = event.data;
      if (answer.type === "ready") {
        ready = true;
        resolve(
          embeddingModelFromExtractor(
            (texts) =>
              new Promise<FeatureTensor>((done, fail) => {
                const id = nextId++;
                pending.set(id, { done, fail });
                worker.postMessage({ type: "embed", id, texts } satisfies EmbeddingWorkerRequest);
              }),
          ),
        );
      } else if (answer.type === "failed") {
        worker.terminate();
        reject(new Error(answer.message));
      } else {
        const call = pending.get(answer.id);
        pending.delete(answer.id);
        if (!call) return;
        if (answer.type === "embedded") call.done({ dims: answer.dims, data: answer.data });
        else call.fail(new Error(answer.message));
      }
    });
    worker.postMessage({ type: "load", hub, files } satisfies EmbeddingWorkerRequest);
  });
}

async function loadModelOnce(): Promise<EmbeddingModel> {
  const hub = await modelHubHost();
  const files = runtimeFiles();
  if (typeof Worker !== "undefined") {
    try {
      return await loadInWorker(hub, files);
    } catch (error) {
      if (!(error instanceof WorkerUnavailable)) throw error;
      console.warn("The search model runs on the page: its worker could not start.", error);
    }
  }
  return embeddingModelFromExtractor(await createFeatureExtractor(hub, files));
}
