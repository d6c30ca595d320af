export * from "./providers";
export * from "./splitChunkTags";
export * from "./categories";
export * from "./connectionErrors";
export * from "./visionSetup";
export * from "./analysisScope";
export * from "./chunkMerge";
export * from "./localChanges";
export * from "./visionAnalyzer";
export * from "./DecomposeQueueProvider";
export * from "./UnsupportedModelDialog";
export * from "./ollama/catalog";
export * from "./ollama/client";
export * from "./useVisionProviderStatus";
export * from "./modelLists";
export * from "./run/retry";
export * from "./run/runQueue";
export * from "./run/modelFallback";
export * from "./run/visionCall";
export * from "./run/queues";
export * from "./run/imagePreparation";
export * from "./run/usage";
export * from "./prompts/vocabulary";
export * from "./prompts/answers";
export * from "./prompts/analysisPrompts";
export * from "./prompts/scope";
export {
  ANALYSIS_CATEGORIES,
  LOCKED_CATEGORY,
  resolveCategoryScope,
  targetCategoriesFromSelection,
} from "./categoryScope";
export type { AnalysisCategory } from "./categoryScope";
export { openAiCompatibleChatModel } from "./models";
export { loadAiSdk } from "./sdk";
