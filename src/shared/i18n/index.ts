export {
  I18nProvider,
  useI18n,
  useDictionary,
  DEFAULT_UI_LANGUAGE,
  UI_LANGUAGE_STORAGE_KEY,
  UI_LANGUAGES,
  preloadInitialDictionary,
  preloadUiLanguages,
  isUiLanguage,
  readInitialUiLanguage,
  pluralKey,
  pluralText,
  type UiLanguage,
  type I18nContextValue,
} from "./I18nProvider";
export { interpolate, interpolateNodes, type InterpolationValues } from "./interpolate";
export type { Dictionary } from "./I18nProvider";
