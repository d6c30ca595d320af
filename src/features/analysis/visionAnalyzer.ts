// The model call behind an analysis. The queue and the storage of results
// depend only on this interface.

import type { NewPromptChunk } from "../../ipc/bindings.generated";
import type { DeepenedTag } from "./chunkMerge";
import type { VisionProvider } from "./providers";

export interface ModelUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

export interface DecomposeAnswer {
  chunks: NewPromptChunk[];
  subjectType?: string | null;
  /** Inline translations of the tags, when the model was asked for them. */
  translations?: { tag: string; translation: string }[];
  language?: string;
  usage: ModelUsage;
  modelName: string;
  durationMs: number;
}

export interface DeepenAnswer {
  tags: DeepenedTag[];
  language?: string;
  usage: ModelUsage;
  modelName: string;
  durationMs: number;
}

export interface AnalysisRequest {
  sourceImageId: string;
  imagePath: string;
  provider: VisionProvider;
}

export interface VisionAnalyzer {
  decompose(request: AnalysisRequest, signal: AbortSignal): Promise<DecomposeAnswer>;
  deepen(
    request: AnalysisRequest & { category: string; existingTags: string[] },
    signal: AbortSignal,
  ): Promise<DeepenAnswer>;
}

export const ANALYSIS_UNAVAILABLE_MESSAGE =
  "Image analysis is not available in this build. Your images and tags are unchanged.";

/** This build ships no vision-model client; every analysis ends with this error. */
export class AnalysisUnavailableError extends Error {
  constructor() {
    super(ANALYSIS_UNAVAILABLE_MESSAGE);
    this.name = "AnalysisUnavailableError";
  }
}

export const unavailableAnalyzer: VisionAnalyzer = {
  decompose: async () => {
    throw new AnalysisUnavailableError();
  },
  deepen: async () => {
    throw new AnalysisUnavailableError();
  },
};
