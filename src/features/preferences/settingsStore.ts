// The device's settings: string pairs in the back end's settings table, read by
// views through one cached query per key and by services directly.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult, type CommandResult } from "../../ipc/commandResult";
import { rememberSecret } from "../../shared/knownSecrets";

/**
 * The one unwrap step of the front end: answers the data of an "ok" result;
 * for an "error" it marks the credential store as locked when the text says
 * so, reports internal back-end failures and throws an Error with the text.
 */
export function unwrapResult<T>(result: CommandResult<T>): T {
  return unwrapCommandResult(result);
}

// ---------------------------------------------------------------------------
// Key catalogue

export const SETTINGS_KEYS = {
  visionProvider: "vision_provider",
  geminiModel: "gemini_model",
  openaiModel: "openai_model",
  anthropicModel: "anthropic_model",
  geminiThinkingLevel: "gemini_thinking_level",
  openaiReasoningLevel: "openai_reasoning_level",
  anthropicReasoningLevel: "anthropic_reasoning_level",
  geminiRateTier: "gemini_rate_tier",
  ollamaBaseUrl: "ollama_base_url",
  ollamaModel: "ollama_model",
  customBaseUrl: "custom_base_url",
  customModel: "custom_model",
  visionImageResolution: "vision_image_resolution",
  decomposeTagDensity: "decompose_tag_density",
  autoDecompose: "auto_decompose",
  appLanguage: "app_language",
  includeTranslationsInCloudDecompose: "include_translations_in_cloud_decompose",
  showTagInlineTranslation: "show_tag_inline_translation",
  enableLocalTranslation: "enable_local_translation",
  translationProvider: "translation_provider",
  ollamaTranslationModel: "ollama_translation_model",
  translationCustomBaseUrl: "translation_custom_base_url",
  translationCustomModel: "translation_custom_model",
  translationCustomUseVisionServer: "translation_custom_use_vision_server",
  theme: "theme",
  accentColor: "accent_color",
  tagColorMode: "tag_color_mode",
  cardViewMode: "card_view_mode",
  errorReportingOptedIn: "error_reporting_opted_in",
  hasCompletedOnboarding: "has_completed_onboarding",
  modelRecommendations: "model_recommendations",
  syncAutoEnabled: "sync_auto_enabled",
} as const;

export const MODEL_CATALOG_KEY_PREFIX = "model_catalog_";

export const DEFAULT_OLLAMA_BASE_URL = "http://127.0.0.1:11434";

export type HostedProvider = "gemini" | "openai" | "anthropic";
export type VisionProvider = HostedProvider | "ollama" | "custom";

const VISION_PROVIDERS: readonly VisionProvider[] = [
  "gemini",
  "openai",
  "anthropic",
  "ollama",
  "custom",
];

export function modelSettingKey(provider: HostedProvider): string {
  return `${provider}_model`;
}

export function reasoningSettingKey(provider: HostedProvider): string {
  return provider === "gemini" ? "gemini_thinking_level" : `${provider}_reasoning_level`;
}

export function modelCatalogSettingKey(provider: HostedProvider): string {
  return `${MODEL_CATALOG_KEY_PREFIX}${provider}`;
}

// ---------------------------------------------------------------------------
// Parsing: one reading per key, used by hooks and direct readers alike

/** On unless exactly "false". */
export function parseDefaultOnFlag(value: string | null | undefined): boolean {
  return value !== "false";
}

/** Off unless exactly "true". */
export function parseDefaultOffFlag(value: string | null | undefined): boolean {
  return value === "true";
}

export function flagText(on: boolean): "true" | "false" {
  return on ? "true" : "false";
}

export function parseVisionProvider(value: string | null | undefined): VisionProvider {
  return VISION_PROVIDERS.includes(value as VisionProvider)
    ? (value as VisionProvider)
    : "gemini";
}

/** A model id, or "auto" for the automatic choice (missing, empty or "auto"). */
export function parseHostedModel(value: string | null | undefined): string {
  const trimmed = value?.trim() ?? "";
  return trimmed === "" ? "auto" : trimmed;
}

export type ReasoningLevel = "default" | "low";
export function parseReasoningLevel(value: string | null | undefined): ReasoningLevel {
  return value === "low" ? "low" : "default";
}

export type GeminiRateTier = "free" | "paid";
export function parseGeminiRateTier(value: string | null | undefined): GeminiRateTier {
  return value === "paid" ? "paid" : "free";
}

export type VisionImageResolution = "fast" | "balanced" | "quality";
export function parseVisionImageResolution(
  value: string | null | undefined,
): VisionImageResolution {
  return value === "balanced" || value === "quality" ? value : "fast";
}

export type DecomposeTagDensity = "compact" | "standard" | "exhaustive";
export function parseDecomposeTagDensity(value: string | null | undefined): DecomposeTagDensity {
  return value === "compact" || value === "exhaustive" ? value : "standard";
}

export type TagColorMode = "color" | "mono";
export function parseTagColorMode(value: string | null | undefined): TagColorMode {
  return value === "mono" ? "mono" : "color";
}

export type CardViewMode = "minimal" | "detailed";
export function parseCardViewMode(value: string | null | undefined): CardViewMode {
  return value === "minimal" ? "minimal" : "detailed";
}

/** The Ollama server address; a missing or empty value means the local server. */
export function parseOllamaBaseUrl(value: string | null | undefined): string {
  const trimmed = value?.trim() ?? "";
  return trimmed === "" ? DEFAULT_OLLAMA_BASE_URL : trimmed;
}

// ---------------------------------------------------------------------------
// Direct access for services

export const settingsQueryKey = (key: string) => ["settings", key] as const;
export const SETTINGS_QUERY_ROOT = ["settings"] as const;

/**
 * A stored API key. Its value is remembered, so that a server quoting it back
 * in an error text never shows it, logs it or reports it.
 */
export async function readApiKey(provider: string): Promise<string | null> {
  const key = unwrapCommandResult(await ipcCommands.getApiKey(provider));
  rememberSecret(key);
  return key;
}

export async function readAppSetting(key: string): Promise<string | null> {
  return unwrapResult(await ipcCommands.getAppSetting(key));
}

export async function writeAppSetting(key: string, value: string): Promise<void> {
  unwrapResult(await ipcCommands.setAppSetting(key, value));
}

export async function deleteAppSetting(key: string): Promise<void> {
  unwrapResult(await ipcCommands.deleteAppSetting(key));
}

// ---------------------------------------------------------------------------
// Hooks for views

/** The stored text of a key, or null when never stored. */
export function useAppSetting(key: string) {
  return useQuery({
    queryKey: settingsQueryKey(key),
    queryFn: () => readAppSetting(key),
  });
}

/**
 * A cached read of a key through a parser. The query key is shared with
 * `useAppSetting`, so a parser is applied with `select` and the cache keeps
 * one raw form per key.
 */
export function useParsedAppSetting<T>(key: string, parse: (value: string | null) => T) {
  return useQuery({
    queryKey: settingsQueryKey(key),
    queryFn: () => readAppSetting(key),
    select: parse,
  });
}

/** Stores a key's text and then refreshes every view that shows it. */
export function useSetAppSetting(key: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (value: string) => writeAppSetting(key, value),
    onSuccess: () => client.invalidateQueries({ queryKey: settingsQueryKey(key) }),
  });
}

export function useDefaultOnFlag(key: string) {
  return useParsedAppSetting(key, parseDefaultOnFlag);
}

export function useVisionProviderSetting() {
  return useParsedAppSetting(SETTINGS_KEYS.visionProvider, parseVisionProvider);
}

export function useHostedModelSetting(provider: HostedProvider) {
  return useParsedAppSetting(modelSettingKey(provider), parseHostedModel);
}

export function useSetHostedModelSetting(provider: HostedProvider) {
  return useSetAppSetting(modelSettingKey(provider));
}

