import type { Dictionary } from "../dictionary";
import { en } from "./en";
import { ko } from "./ko";
import { ja } from "./ja";

export { en, ko, ja };

/** Interface language codes, in the order the language pickers list them. */
export type DictionaryLanguage = "en" | "ko" | "ja" | "zh-CN" | "zh-TW" | "es" | "pt";

export const dictionaries: Readonly<Record<DictionaryLanguage, Dictionary>> = {
  en,
  ko,
  ja,
  "zh-CN": en,
  "zh-TW": en,
  es: en,
  pt: en,
};
