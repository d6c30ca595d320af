// Translating tags through a chat model the user runs: a local Ollama server
// or any OpenAI-compatible server. Builds the model for the configured
// provider, writes the prompt, reads the JSON answer and keeps translations in
// the wrong script out.

import type { LanguageModel } from "ai";

import { getOllamaStatus } from "../analysis";
import { openAiCompatibleChatModel } from "../analysis";
import { loadAiSdk } from "../analysis";
import { extractTokenUsage, type TokenUsage } from "../analysis";
import { parseOllamaBaseUrl, readApiKey, readAppSetting } from "../preferences";
import { isValidTranslationScript } from "../preferences";
import { effectiveTranslationModel, normalizeTranslationProvider, resolveTranslationServer, type TranslationEngine } from "./providers";

// ---------------------------------------------------------------------------
// Script rule

const CONFUSABLE_LANGUAGES: Readonly<Record<string, string>> = {
  ko: "Japanese or Chinese, ",
  ja: "Chinese or Korean, ",
  "zh-CN": "Japanese or Korean, ",
  "zh-TW": "Japanese or Korean, ",
};

/** The prompt line that keeps the model from answering in a neighbouring script. */
export function scriptRuleLine(languageCode: string, languageName: string): string {
  const others = CONFUSABLE_LANGUAGES[languageCode] ?? "";
  return `Write every translation strictly in ${languageName} only. Do NOT use ${others}or any language other than ${languageName}. Return only the translated terms.`;
}

// ---------------------------------------------------------------------------
// Prompt and answer

export function translationPrompt(tagKeys: readonly string[], languageName: string, languageCode?: string): string {
  const lines = [`Translate each of the following English image prompt tags strictly into natural ${languageName}.`];
  if (languageCode) lines.push(scriptRuleLine(languageCode, languageName));
  lines.push(
    `Respond with ONLY a JSON object mapping each exact English phrase (unchanged, as the key) to its ${languageName} translation.`,
    "Do not include markdown code fences or any other text.",
    "",
    ...tagKeys.map((tag, index) => `${index + 1}. ${tag}`),
  );
  return lines.join("\n");
}

function parseJsonObject(text: string): Record<string, unknown> | null {
  const unfenced = text.replace(/```(?:json)?/g, "").trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(unfenced);
  } catch {
    const first = unfenced.indexOf("{");
    const last = unfenced.lastIndexOf("}");
    if (first < 0 || last <= first) return null;
    try {
      parsed = JSON.parse(unfenced.slice(first, last + 1));
    } catch {
      return null;
    }
  }
  return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
    ? (parsed as Record<string, unknown>)
    : null;
}

/**
 * The usable translations of a model's answer, keyed by requested tag key. An
 * answer that is not JSON, or members for tags nobody asked for, simply give
 * fewer translations.
 */
export function readTranslationAnswer(
  text: string,
  tagKeys: readonly string[],
  languageCode?: string,
): Map<string, string> {
  const requested = new Set(tagKeys.map((key) => key.toLowerCase()));
  const translations = new Map<string, string>();
  const answer = parseJsonObject(text);
  if (answer === null) return translations;
  for (const [rawKey, value] of Object.entries(answer)) {
    if (typeof value !== "string" || value.trim() === "") continue;
    const key = rawKey.trim().toLowerCase();
    if (!requested.has(key)) continue;
    if (languageCode && !isValidTranslationScript(value, languageCode)) continue;
    translations.set(key, value.trim());
  }
  return translations;
}

export interface TranslationBatchAnswer {
  translations: Map<string, string>;
  usage: TokenUsage;
  durationMs: number;
}

/** One call of the chat model for a batch of tag keys. A failed call raises. */
export async function translateTags(
  model: LanguageModel,
  tagKeys: readonly string[],
  languageName: string,
  languageCode?: string,
): Promise<TranslationBatchAnswer> {
  const prompt = translationPrompt(tagKeys, languageName, languageCode);
  const { generateText } = await loadAiSdk();
  const started = performance.now();
  // The SDK's own retries (two) stay on here: a translation has no run queue of its own.
  const result = await generateText({ model, prompt });
  const durationMs = Math.round(performance.now() - started);
  return {
    translations: readTranslationAnswer(result.text, tagKeys, languageCode),
    usage: extractTokenUsage(result),
    durationMs,
  };
}

// ---------------------------------------------------------------------------
// The configured model

export interface TranslationSettings {
  engine: TranslationEngine;
  model: string | null;
  ollamaBaseUrl: string;
  useVisionServer: boolean;
  ownBaseUrl: string | null;
  visionBaseUrl: string | null;
}

export async function readTranslationSettings(): Promise<TranslationSettings> {
  const [provider, ollamaModel, customModel, ollamaBaseUrl, useVisionServer, ownBaseUrl, visionBaseUrl] =
    await Promise.all([
      readAppSetting("translation_provider"),
      readAppSetting("ollama_translation_model"),
      readAppSetting("translation_custom_model"),
      readAppSetting("ollama_base_url"),
      readAppSetting("translation_custom_use_vision_server"),
      readAppSetting("translation_custom_base_url"),
      readAppSetting("custom_base_url"),
    ]);
  const engine = normalizeTranslationProvider(provider);
  return {
    engine,
    model: effectiveTranslationModel(engine, ollamaModel, customModel),
    ollamaBaseUrl: parseOllamaBaseUrl(ollamaBaseUrl),
    useVisionServer: useVisionServer === "true",
    ownBaseUrl,
    visionBaseUrl,
  };
}

function ollamaApiBase(baseUrl: string): string {
  return `${baseUrl.replace(/\/+$/, "")}/v1`;
}

/** The chat model of the configured translation provider. */
export async function translationChatModel(
  modelName: string,
  settings?: TranslationSettings,
): Promise<{ provider: TranslationEngine; model: LanguageModel }> {
  const config = settings ?? (await readTranslationSettings());
  if (config.engine === "ollama") {
    // Ollama serves the OpenAI Responses API under /v1 and ignores the key.
    const { createOpenAI } = await loadAiSdk();
    const openai = createOpenAI({ baseURL: ollamaApiBase(config.ollamaBaseUrl), apiKey: "ollama" });
    return { provider: "ollama", model: openai(modelName) };
  }
  const server = resolveTranslationServer({
    useVisionServer: config.useVisionServer,
    ownBaseUrl: config.ownBaseUrl,
    visionBaseUrl: config.visionBaseUrl,
  });
  if (!server.ok) throw new Error(server.reason);
  const apiKey = await readApiKey(server.apiKeySlot);
  return { provider: "custom", model: await openAiCompatibleChatModel(server.baseUrl, apiKey, modelName) };
}

/** Whether a translation call could go out now: Ollama answers, or the custom address is usable. */
export async function translationServerReady(settings?: TranslationSettings): Promise<boolean> {
  const config = settings ?? (await readTranslationSettings());
  if (config.engine === "ollama") return (await getOllamaStatus(config.ollamaBaseUrl)).running;
  return resolveTranslationServer({
    useVisionServer: config.useVisionServer,
    ownBaseUrl: config.ownBaseUrl,
    visionBaseUrl: config.visionBaseUrl,
  }).ok;
}
