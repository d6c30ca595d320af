// The model ids the "Auto" choice tries, best first.

import type { CloudVisionProvider } from "./providers";

export const BUILT_IN_AUTO_MODELS: Readonly<Record<CloudVisionProvider, readonly string[]>> = {
  gemini: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
  openai: ["gpt-6-luna", "gpt-5.4-mini"],
  anthropic: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"],
};

/**
 * The ordered ids the Auto choice tries. This build fetches no recommendation
 * file or provider catalogue, so the built-in list is the answer.
 */
export async function resolveAutoModelChain(provider: CloudVisionProvider): Promise<string[]> {
  return [...BUILT_IN_AUTO_MODELS[provider]];
}

/**
 * Refreshes the cached model lists in the background. This build has no
 * address for the recommendation file and no catalogue client, so there is
 * nothing to refresh; callers need not wait for it either way.
 */
export function refreshModelLists(_options: { provider?: CloudVisionProvider; force?: boolean } = {}): void {}
