// Every table at once, for tests and tools; the app itself loads them one at a
// time through ./load.
import type { Dictionary } from "../dictionary";
import type { DictionaryLanguage } from "./load";
import { en } from "./en";
import { ko } from "./ko";
import { ja } from "./ja";
import { zhCN } from "./zhCN";
import { zhTW } from "./zhTW";
import { es } from "./es";
import { pt } from "./pt";

export { en, ko, ja, zhCN, zhTW, es, pt };

export type { DictionaryLanguage };

export const dictionaries: Readonly<Record<DictionaryLanguage, Dictionary>> = {
  en,
  ko,
  ja,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  es,
  pt,
};
