// Building the language models an analysis or translation talks to: which
// key and which models a cloud call uses, the reasoning options, and the
// local and OpenAI-compatible servers.

import type { CloudVisionProvider } from "../providers";
import { createModelDataService } from "./modelData";

export { cloudModelFactory, providerOptionsFor, type ModelProviderOptions, type VisionLanguageModel } from "./cloud";
export {
  CUSTOM_SERVER_PROVIDER_OPTIONS,
  OLLAMA_IDLE_UNLOAD_MS,
  baseAddressProblemText,
  cancelOllamaVisionUnload,
  checkBaseAddress,
  customVisionModel,
  localVisionModel,
  ollamaResponsesModel,
  ollamaVisionModel,
  openAiCompatibleChatModel,
  scheduleOllamaVisionUnload,
  type BaseAddressCheck,
  type BaseAddressProblem,
} from "./local";
export {
  MODEL_RECOMMENDATIONS_KEY,
  createModelDataService,
  ipcModelDataDeps,
  type ModelDataDeps,
  type ModelDataService,
  type ResolvedCloudCall,
  type ThinkingLevel,
} from "./modelData";
export {
  BUILT_IN_RECOMMENDATION,
  computeAutoModelChain,
  isValidModelId,
  parseCatalogCache,
  parseRecommendationCache,
  parseRecommendationFile,
  type ModelCatalog,
  type ProviderRecommendation,
  type RecommendationFile,
} from "./recommendations";
export { fetchModelCatalog } from "./catalogs";
export {
  DEFAULT_CLOUD_API_HOSTS,
  DEFAULT_MODEL_RECOMMENDATIONS_HOST,
  CLOUD_API_HOST_VARIABLES,
  MODEL_RECOMMENDATIONS_HOST_VARIABLE,
} from "./endpoints";

// The app's one service: its in-flight refreshes and failure times are shared
// by everything on the page.
const service = createModelDataService();

/** Key, models to try and reasoning level of a cloud call; fails before anything is sent. */
export function resolveCloudModels(provider: CloudVisionProvider) {
  return service.resolveCloudModels(provider);
}

/** The models the automatic choice would try now, from cached data only. */
export function autoModelChain(provider: CloudVisionProvider): Promise<string[]> {
  return service.autoModelChain(provider);
}

/**
 * Refreshes the recommendation file and the model lists (of one provider, or
 * of all three) in the background. Never rejects.
 */
export function refreshModelData(provider?: CloudVisionProvider, force = false): Promise<void> {
  return service.refreshModelData(provider, force);
}
