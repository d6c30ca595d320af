// What other features use of the preferences: the settings store and its keys,
// appearance, languages, base addresses, API-key presence and the settings targets.
export { API_KEY_LABEL_NAMES, PROVIDER_DISPLAY_NAMES_FOR_KEYS, apiKeyQueryKey, useHasApiKey } from "./apiKeyQueries";
export type { ApiKeyProvider } from "./apiKeyQueries";
export {
  ACCENT_PRESETS,
  GALLERY_DENSITIES,
  cardCaptionHeight,
  categoryChipColors,
  currentRootTagColorMode,
  currentRootTheme,
  densityTargetRowHeight,
  normalizeAccentColor,
  storedTheme,
  useAccentColorSetting,
  useCardViewMode,
  useCardViewModeSetting,
  useGalleryDensity,
  useSetAccentColorSetting,
  useSetCardViewModeSetting,
  useSetTagColorModeSetting,
  useSetThemeSetting,
  useTagColorModeSetting,
  useThemeSetting,
  variableChipColors,
} from "./appearance";
export type { ChipColors, GalleryDensity, TagColorMode, Theme } from "./appearance";
export { checkBaseUrl, describeUrlProblem } from "./baseUrl";
export type { BaseUrlCheck, BaseUrlProblem } from "./baseUrl";
export { saveErrorReportingOptIn } from "./errorReportingOptIn";
export { isValidTranslationScript } from "./languageScripts";
export {
  QUICK_TRANSLATION_LANGUAGES,
  TRANSLATION_LANGUAGES_BY_ENGLISH_NAME,
  findTranslationLanguage,
  normalizeTranslationLanguage,
  translationLanguageEnglishName,
} from "./languages";
export type { TranslationLanguage } from "./languages";
export {
  DEFAULT_OLLAMA_BASE_URL,
  SETTINGS_KEYS,
  flagText,
  modelCatalogSettingKey,
  modelSettingKey,
  parseDecomposeTagDensity,
  parseDefaultOffFlag,
  parseDefaultOnFlag,
  parseGeminiRateTier,
  parseHostedModel,
  parseOllamaBaseUrl,
  parseReasoningLevel,
  parseVisionImageResolution,
  parseVisionProvider,
  readApiKey,
  readAppSetting,
  reasoningSettingKey,
  settingsQueryKey,
  unwrapResult,
  useAppSetting,
  useDefaultOnFlag,
  useHostedModelSetting,
  useParsedAppSetting,
  useSetAppSetting,
  useSetHostedModelSetting,
  useVisionProviderSetting,
  writeAppSetting,
} from "./settingsStore";
export type { CardViewMode, HostedProvider, VisionProvider } from "./settingsStore";
export { AI_PROVIDERS_TARGET, TAG_TRANSLATION_LANGUAGE_TARGET, aiSettingsTabLabel } from "./targets";
