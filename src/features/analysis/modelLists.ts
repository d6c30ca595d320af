import type { CloudVisionProvider } from "./providers";

export const BUILT_IN_AUTO_MODELS: Record<CloudVisionProvider, readonly string[]> = {
  gemini: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
  openai: ["gpt-6-luna", "gpt-5.4-mini"],
  anthropic: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"],
};

export async function resolveAutoModelChain(provider: CloudVisionProvider): Promise<string[]> {
  return [...BUILT_IN_AUTO_MODELS[provider]];
}

export function refreshModelLists(_options: { provider?: CloudVisionProvider; force?: boolean } = {}): void {}
