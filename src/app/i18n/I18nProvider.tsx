import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from "react";

import { readLocal, writeLocal } from "../localStore";
import type { Dictionary } from "./dictionary";
import { dictionaries, type DictionaryLanguage } from "./locales";
import { interpolate } from "./interpolate";

export type { Dictionary };
export type UiLanguage = DictionaryLanguage;

export const DEFAULT_UI_LANGUAGE: UiLanguage = "en";
export const UI_LANGUAGE_STORAGE_KEY = "uiLanguage";

export const DICTIONARIES: Readonly<Record<UiLanguage, Dictionary>> = dictionaries;

export const UI_LANGUAGES: ReadonlyArray<{ value: UiLanguage; label: string }> = [
  { value: "en", label: "English" },
  { value: "ko", label: "한국어" },
  { value: "ja", label: "日本語" },
  { value: "zh-CN", label: "简体中文" },
  { value: "zh-TW", label: "繁體中文" },
  { value: "es", label: "Español" },
  { value: "pt", label: "Português" },
];

/** Exact match only: "zh", "fr" or "EN" are not interface languages. */
export function isUiLanguage(code: unknown): code is UiLanguage {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(DICTIONARIES, code);
}

export function readInitialUiLanguage(): UiLanguage {
  const stored = readLocal(UI_LANGUAGE_STORAGE_KEY);
  return isUiLanguage(stored) ? stored : DEFAULT_UI_LANGUAGE;
}

const pluralRules = new Map<string, Intl.PluralRules>();

/**
 * Count-dependent texts come in pairs. Which one a count takes follows the
 * plural rules of the interface language (English by default): "one" in
 * Portuguese also covers 0, and Korean, Japanese and Chinese use one form
 * for every count.
 */
export function pluralKey<K extends string>(base: K, count: number, locale: string = "en"): `${K}One` | `${K}Other` {
  let rules = pluralRules.get(locale);
  if (rules === undefined) {
    try {
      rules = new Intl.PluralRules(locale);
    } catch {
      rules = new Intl.PluralRules("en");
    }
    pluralRules.set(locale, rules);
  }
  return rules.select(count) === "one" ? `${base}One` : `${base}Other`;
}

/** The count's text of a pair ("…One"/"…Other") with `{{count}}` filled in (formatted when `shown` is given). */
export function pluralText<K extends string>(
  group: { [key in `${K}One` | `${K}Other`]: string },
  base: K,
  count: number,
  locale: string,
  shown: string = String(count),
): string {
  return interpolate(group[pluralKey(base, count, locale)], { count: shown });
}

export interface I18nContextValue {
  locale: UiLanguage;
  setLocale: (code: UiLanguage) => void;
  t: Dictionary;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<UiLanguage>(readInitialUiLanguage);

  const setLocale = useCallback((code: UiLanguage) => {
    setLocaleState(code);
    // When storage refuses, the choice lasts for this run only.
    writeLocal(UI_LANGUAGE_STORAGE_KEY, code);
  }, []);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("lang", locale);
  }, [locale]);

  const value = useMemo(
    () => ({ locale, setLocale, t: DICTIONARIES[locale] }),
    [locale, setLocale],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n() must be used within an I18nProvider");
  return value;
}

export function useDictionary(): Dictionary {
  return useI18n().t;
}
