import type { Dictionary } from "../dictionary";
import { en } from "./en";
import { ko } from "./ko";
import { ja } from "./ja";
import { zhCN } from "./zhCN";
import { zhTW } from "./zhTW";
import { es } from "./es";
import { pt } from "./pt";

export { en, ko, ja, zhCN, zhTW, es, pt };

/** Interface language codes, in the order the language pickers list them. */
export type DictionaryLanguage = "en" | "ko" | "ja" | "zh-CN" | "zh-TW" | "es" | "pt";

export const dictionaries: Readonly<Record<DictionaryLanguage, Dictionary>> = {
  en,
  ko,
  ja,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  es,
  pt,
};
