// Models on servers the user runs or chooses: the local Ollama server and any
// server that speaks the OpenAI chat API ("custom").


import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { loadAiSdk } from "../sdk";
import { checkBaseUrl, describeUrlProblem, type BaseUrlCheck, type BaseUrlProblem } from "../../preferences";
import { parseOllamaBaseUrl, readApiKey } from "../../preferences";
import { shortModelName } from "../ollama/catalog";
import { resolveInstalledOllamaModel, unloadOllamaModel } from "../ollama/client";
import type { ModelProviderOptions, VisionLanguageModel } from "./cloud";

/** How long the Ollama queue stays quiet before the vision model is unloaded. */
export const OLLAMA_IDLE_UNLOAD_MS = 60_000;

/** Options a structured call to the custom server carries: many servers reject strict schemas. */
export const CUSTOM_SERVER_PROVIDER_OPTIONS: ModelProviderOptions = { openai: { strictJsonSchema: false } };

export type BaseAddressCheck = BaseUrlCheck;
export type BaseAddressProblem = BaseUrlProblem;
/** The one check of a user-entered server address, shared with the settings pages. */
export const checkBaseAddress = checkBaseUrl;
export const baseAddressProblemText = describeUrlProblem;

async function readSetting(key: string): Promise<string | null> {
  return unwrapCommandResult(await ipcCommands.getAppSetting(key));
}

const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, "");

/** A chat-completions model of an OpenAI-compatible server at `baseUrl`. */
export async function openAiCompatibleChatModel(
  baseUrl: string,
  apiKey: string | null | undefined,
  model: string,
): Promise<VisionLanguageModel> {
  const { createOpenAI } = await loadAiSdk();
  const key = apiKey?.trim() ?? "";
  // Servers without authentication still get a bearer value, which the package insists on.
  return createOpenAI({ baseURL: withoutTrailingSlash(baseUrl), apiKey: key === "" ? "not-needed" : key }).chat(model);
}

/** The model behind Ollama's OpenAI-compatible Responses endpoint. */
export async function ollamaResponsesModel(baseUrl: string, model: string): Promise<VisionLanguageModel> {
  const { createOpenAI } = await loadAiSdk();
  return createOpenAI({ baseURL: `${withoutTrailingSlash(baseUrl)}/v1`, apiKey: "ollama" })(model);
}

// The vision model last handed out, so the idle unload knows what to free.
let lastOllamaVisionModel: { baseUrl: string; name: string } | null = null;
let pendingUnload: ReturnType<typeof setTimeout> | null = null;

export async function ollamaVisionModel(): Promise<VisionLanguageModel> {
  const baseUrl = parseOllamaBaseUrl(await readSetting("ollama_base_url"));
  const configured = (await readSetting("ollama_model"))?.trim() ?? "";
  if (configured === "") throw new Error("No Ollama model name set. Add one in Settings first.");
  const name = await resolveInstalledOllamaModel(baseUrl, configured);
  // A small machine rarely holds two models; free the translation model first.
  try {
    const translationModel = (await readSetting("ollama_translation_model"))?.trim() ?? "";
    if (translationModel !== "" && shortModelName(translationModel) !== shortModelName(name)) {
      await unloadOllamaModel(baseUrl, translationModel);
    }
  } catch {
    // Unloading only saves memory; the analysis goes ahead either way.
  }
  lastOllamaVisionModel = { baseUrl, name };
  return ollamaResponsesModel(baseUrl, name);
}

export async function customVisionModel(): Promise<VisionLanguageModel> {
  const baseUrl = (await readSetting("custom_base_url"))?.trim() ?? "";
  if (baseUrl === "") throw new Error("No server URL set for the custom provider. Add one in Settings first.");
  const checked = checkBaseAddress(baseUrl);
  if (!checked.ok) {
    throw new Error(`The custom provider's Base URL ${baseAddressProblemText(checked.problem)}. Fix it in Settings.`);
  }
  const model = (await readSetting("custom_model"))?.trim() ?? "";
  if (model === "") throw new Error("No model name set for the custom provider. Add one in Settings first.");
  const apiKey = await readApiKey("custom");
  return openAiCompatibleChatModel(checked.url, apiKey, model);
}

/** The model of the local Ollama server or of the custom server, ready for a call. */
export function localVisionModel(provider: "ollama" | "custom"): Promise<VisionLanguageModel> {
  return provider === "ollama" ? ollamaVisionModel() : customVisionModel();
}

/** The Ollama run queue's `onIdle`: unloads the vision model after a quiet minute. */
export function scheduleOllamaVisionUnload(): void {
  cancelOllamaVisionUnload();
  pendingUnload = setTimeout(() => {
    pendingUnload = null;
    const model = lastOllamaVisionModel;
    if (model) void unloadOllamaModel(model.baseUrl, model.name);
  }, OLLAMA_IDLE_UNLOAD_MS);
}

/** The Ollama run queue's `onBusy`: new work keeps the model loaded. */
export function cancelOllamaVisionUnload(): void {
  if (pendingUnload !== null) clearTimeout(pendingUnload);
  pendingUnload = null;
}
