// Building the language models an analysis or translation talks to: which
// key and which models a cloud call uses, the reasoning options, and the
// local and OpenAI-compatible servers.

import type { LanguageModel, generateText } from "ai";

import type { CloudVisionProvider } from "../providers";

/** A model object of the AI SDK (never a bare gateway id). */
export type VisionLanguageModel = Exclude<LanguageModel, string>;

/** The provider-specific options the AI SDK calls accept. */
export type ModelProviderOptions = NonNullable<Parameters<typeof generateText>[0]["providerOptions"]>;

export type ThinkingLevel = "low" | "default";

/** What a cloud call needs, resolved before anything is sent. */
export interface ResolvedCloudCall {
  apiKey: string;
  /** Models to try in order; the first is the preferred one. */
  modelIds: string[];
  thinking: ThinkingLevel;
}

/** Options a call to the custom (OpenAI-compatible) server always carries. */
export const CUSTOM_SERVER_PROVIDER_OPTIONS: ModelProviderOptions = { openai: { strictJsonSchema: false } };

export async function resolveCloudModels(_provider: CloudVisionProvider): Promise<ResolvedCloudCall> {
  throw new Error("not built yet");
}

export function cloudModelFactory(
  _provider: CloudVisionProvider,
  _apiKey: string,
  _modelId?: string,
): VisionLanguageModel {
  throw new Error("not built yet");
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

/** The model of the local Ollama server or of the custom server, ready for a call. */
export async function localVisionModel(_provider: "ollama" | "custom"): Promise<VisionLanguageModel> {
  throw new Error("not built yet");
}

/** A chat-completions model of an OpenAI-compatible server. */
export function openAiCompatibleChatModel(
  _baseUrl: string,
  _apiKey: string | null | undefined,
  _model: string,
): VisionLanguageModel {
  throw new Error("not built yet");
}

/** The Ollama run queue's `onIdle`: unloads the vision model after a quiet minute. */
export function scheduleOllamaVisionUnload(): void {}

/** The Ollama run queue's `onBusy`: new work keeps the model loaded. */
export function cancelOllamaVisionUnload(): void {}
