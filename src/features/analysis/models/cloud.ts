// The AI SDK models of the three cloud services, and the options that lower
// their reasoning effort when the user asked for quick answers.

import type { LanguageModel, generateText } from "ai";

import { loadAiSdk } from "../sdk";
import type { CloudVisionProvider } from "../providers";
import { DEFAULT_CLOUD_API_HOSTS } from "./endpoints";
import { BUILT_IN_RECOMMENDATION } from "./recommendations";
import type { ThinkingLevel } from "./modelData";

/** A model object of the AI SDK (never a bare gateway id). */
export type VisionLanguageModel = Exclude<LanguageModel, string>;

/** The provider-specific options the AI SDK calls accept. */
export type ModelProviderOptions = NonNullable<Parameters<typeof generateText>[0]["providerOptions"]>;

const DEFAULT_MODEL_IDS: Readonly<Record<CloudVisionProvider, string>> = {
  gemini: BUILT_IN_RECOMMENDATION.providers.gemini.candidates[0]!,
  openai: "gpt-5.4-mini",
  anthropic: "claude-haiku-4-5-20251001",
};

const trimHost = (host: string) => host.replace(/\/+$/, "");

/**
 * The language model of a cloud provider for one model id. `apiHost` is the
 * provider's host as resolved from the settings (`ResolvedCloudCall.apiHost`);
 * without it the public host is used.
 */
export async function cloudModelFactory(
  provider: CloudVisionProvider,
  apiKey: string,
  modelId?: string,
  apiHost: string = DEFAULT_CLOUD_API_HOSTS[provider],
): Promise<VisionLanguageModel> {
  const { createAnthropic, createGoogleGenerativeAI, createOpenAI } = await loadAiSdk();
  const id = modelId?.trim() || DEFAULT_MODEL_IDS[provider];
  const host = trimHost(apiHost);
  if (provider === "gemini") {
    return createGoogleGenerativeAI({ apiKey, baseURL: `${host}/v1beta` })(id);
  }
  if (provider === "openai") {
    // The package's default model speaks the Responses API.
    return createOpenAI({ apiKey, baseURL: `${host}/v1` })(id);
  }
  return createAnthropic({
    apiKey,
    baseURL: `${host}/v1`,
    // The call comes from the app's web view, which Anthropic treats as a browser.
    headers: { "anthropic-dangerous-direct-browser-access": "true" },
  })(id);
}

export function providerOptionsFor(
  provider: CloudVisionProvider,
  thinking: ThinkingLevel,
): ModelProviderOptions | undefined {
  if (thinking !== "low") return undefined;
  if (provider === "gemini") return { google: { thinkingConfig: { thinkingLevel: "low" } } };
  if (provider === "openai") return { openai: { reasoningEffort: "low" } };
  return { anthropic: { effort: "low" } };
}
