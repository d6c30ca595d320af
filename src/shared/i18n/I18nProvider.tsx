import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { readLocal, writeLocal } from "../localStore";
import type { Dictionary } from "./dictionary";
import {
  DICTIONARY_LANGUAGES,
  loadDictionary,
  loadedDictionary,
  type DictionaryLanguage,
} from "./locales/load";
import { interpolate } from "./interpolate";

export type { Dictionary };
export type UiLanguage = DictionaryLanguage;

export const DEFAULT_UI_LANGUAGE: UiLanguage = "en";
export const UI_LANGUAGE_STORAGE_KEY = "uiLanguage";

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
  return typeof code === "string" && (DICTIONARY_LANGUAGES as readonly string[]).includes(code);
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

/**
 * The table of the stored interface language, fetched before the first render
 * so that the app does not open in English and then switch. Failures leave the
 * provider to fetch it again (English meanwhile).
 */
export function preloadInitialDictionary(): Promise<void> {
  return loadDictionary(readInitialUiLanguage()).then(
    () => undefined,
    () => undefined,
  );
}

/** Fetches every language's table, so that a picker of languages switches without a wait. */
export function preloadUiLanguages(): void {
  for (const code of DICTIONARY_LANGUAGES) {
    loadDictionary(code).catch(() => undefined);
  }
}

export function I18nProvider({ children }: { children: ReactNode }) {
  // The language shown is always one whose table is here; a language still
  // loading keeps the previous one on screen until it arrives.
  const [initial] = useState(readInitialUiLanguage);
  const wanted = useRef<UiLanguage>(initial);
  const [locale, setLocaleState] = useState<UiLanguage>(() =>
    loadedDictionary(initial) ? initial : DEFAULT_UI_LANGUAGE,
  );

  const show = useCallback((code: UiLanguage) => {
    if (loadedDictionary(code)) {
      setLocaleState(code);
      return;
    }
    loadDictionary(code).then(
      () => {
        if (wanted.current === code) setLocaleState(code);
      },
      (error: unknown) => console.error(`loading the ${code} interface texts failed`, error),
    );
  }, []);

  useEffect(() => {
    show(wanted.current);
  }, [show]);

  const setLocale = useCallback(
    (code: UiLanguage) => {
      wanted.current = code;
      // When storage refuses, the choice lasts for this run only.
      writeLocal(UI_LANGUAGE_STORAGE_KEY, code);
      show(code);
    },
    [show],
  );

  useLayoutEffect(() => {
    document.documentElement.setAttribute("lang", locale);
  }, [locale]);

  const value = useMemo(
    () => ({ locale, setLocale, t: loadedDictionary(locale)! }),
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
