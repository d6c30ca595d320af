import type { Dictionary } from "../dictionary";
import { en } from "./en";

/** Interface language codes, in the order the language pickers list them. */
export const DICTIONARY_LANGUAGES = ["en", "ko", "ja", "zh-CN", "zh-TW", "es", "pt"] as const;
export type DictionaryLanguage = (typeof DICTIONARY_LANGUAGES)[number];

// English is part of the main script; every other table is a file of its own,
// fetched when the interface first shows that language.
const importers: Readonly<Record<Exclude<DictionaryLanguage, "en">, () => Promise<Dictionary>>> = {
  ko: () => import("./ko").then((m) => m.ko),
  ja: () => import("./ja").then((m) => m.ja),
  "zh-CN": () => import("./zhCN").then((m) => m.zhCN),
  "zh-TW": () => import("./zhTW").then((m) => m.zhTW),
  es: () => import("./es").then((m) => m.es),
  pt: () => import("./pt").then((m) => m.pt),
};

const loaded = new Map<DictionaryLanguage, Dictionary>([["en", en]]);
const loading = new Map<DictionaryLanguage, Promise<Dictionary>>();

/** The table of a language when it is already here. */
export function loadedDictionary(code: DictionaryLanguage): Dictionary | undefined {
  return loaded.get(code);
}

/** The table of a language, fetched once; a failed fetch is tried again on the next call. */
export function loadDictionary(code: DictionaryLanguage): Promise<Dictionary> {
  const ready = loaded.get(code);
  if (ready) return Promise.resolve(ready);
  let pending = loading.get(code);
  if (!pending) {
    pending = importers[code as Exclude<DictionaryLanguage, "en">]().then(
      (table) => {
        loaded.set(code, table);
        loading.delete(code);
        return table;
      },
      (error: unknown) => {
        loading.delete(code);
        throw error;
      },
    );
    loading.set(code, pending);
  }
  return pending;
}
