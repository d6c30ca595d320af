// The model ids the "Auto" choice tries, as the settings pages ask for them.

import { BUILT_IN_RECOMMENDATION } from "./models/recommendations";
import { autoModelChain, refreshModelData } from "./models";
import type { CloudVisionProvider } from "./providers";

/** The built-in candidates of each provider, best first. */
export const BUILT_IN_AUTO_MODELS: Readonly<Record<CloudVisionProvider, readonly string[]>> = {
  gemini: BUILT_IN_RECOMMENDATION.providers.gemini.candidates,
  openai: BUILT_IN_RECOMMENDATION.providers.openai.candidates,
  anthropic: BUILT_IN_RECOMMENDATION.providers.anthropic.candidates,
};

/** The ordered ids the Auto choice tries now, from cached data only. */
export function resolveAutoModelChain(provider: CloudVisionProvider): Promise<string[]> {
  return autoModelChain(provider);
}

/** Starts a background refresh of the model lists; callers need not wait for it. */
export function refreshModelLists(options: { provider?: CloudVisionProvider; force?: boolean } = {}): void {
  void refreshModelData(options.provider, options.force ?? false);
}
