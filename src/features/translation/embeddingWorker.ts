// The search model's own thread: the embedding runtime is compiled, the
// model's session built and every text embedded here, never on the page's
// thread, where the user types.
/// <reference lib="webworker" />

import { createFeatureExtractor, type EmbeddingWorkerAnswer, type EmbeddingWorkerRequest } from "./embeddings";

type FeatureExtractor = Awaited<ReturnType<typeof createFeatureExtractor>>;

const scope = self as unknown as DedicatedWorkerGlobalScope;
let extractor: Promise<FeatureExtractor> | null = null;

function answer(message: EmbeddingWorkerAnswer, transfer: Transferable[] = []): void {
  scope.postMessage(message, transfer);
}

function text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

scope.addEventListener("message", (event: MessageEvent<EmbeddingWorkerRequest>) => {
  const request = event.data;
  if (request.type === "load") {
    extractor ??= createFeatureExtractor(request.hub, request.files);
    extractor.then(
      () => answer({ type: "ready" }),
      (error: unknown) => {
        // The page logs it; the worker's own console may not be seen.
        answer({ type: "failed", message: text(error) });
      },
    );
    return;
  }
  const { id, texts } = request;
  if (!extractor) return answer({ type: "embedFailed", id, message: "The search model is not loaded." });
  extractor
    .then((extract) => extract(texts, { pooling: "mean", normalize: true }))
    .then(
      (tensor) => {
        const data = Float32Array.from(tensor.data);
        answer({ type: "embedded", id, dims: [...tensor.dims], data }, [data.buffer]);
      },
      (error: unknown) => answer({ type: "embedFailed", id, message: text(error) }),
    );
});
