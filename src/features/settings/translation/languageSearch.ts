// Finding a tag-translation language by any of its names or its code.
import type { TranslationLanguage } from "../../preferences";

const COMBINING_MARKS = /\p{M}/gu;

/** Folds text for matching: accents removed, lower case, trimmed. */
export function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(COMBINING_MARKS, "").normalize("NFC").toLowerCase().trim();
}

export type LanguageDisplayName = (code: string) => string | undefined;

// Chinese variants are asked by script, which the name formatter knows better
// than the region codes the list uses.
const DISPLAY_NAME_CODES: Record<string, string> = { "zh-CN": "zh-Hans", "zh-TW": "zh-Hant" };

/**
 * Names of languages in the given locale, from the platform's formatter.
 * Gives undefined when the formatter is missing, fails, or only echoes the code.
 */
export function languageDisplayNames(locale: string): LanguageDisplayName {
  let names: Intl.DisplayNames | null = null;
  try {
    if (typeof Intl.DisplayNames === "function") {
      names = new Intl.DisplayNames([locale], { type: "language" });
    }
  } catch {
    names = null;
  }
  return (code) => {
    if (names === null) return undefined;
    try {
      const name = names.of(DISPLAY_NAME_CODES[code] ?? code);
      if (!name) return undefined;
      const lower = name.toLowerCase();
      if (lower === code.toLowerCase() || lower === (DISPLAY_NAME_CODES[code] ?? code).toLowerCase()) {
        return undefined;
      }
      return name;
    } catch {
      return undefined;
    }
  };
}

const englishCollator = new Intl.Collator("en");

/**
 * The languages matching a query, best first: an exact code, an exact name,
 * a code or name starting with the query, then a name containing it.
 */
export function searchTranslationLanguages(
  query: string,
  languages: readonly TranslationLanguage[],
  displayName: LanguageDisplayName,
): TranslationLanguage[] {
  const folded = foldForSearch(query);
  if (folded === "") return [...languages];
  const scored: { language: TranslationLanguage; score: number }[] = [];
  for (const language of languages) {
    const code = foldForSearch(language.code);
    const names = [language.english, language.native, displayName(language.code)]
      .filter((name): name is string => typeof name === "string" && name !== "")
      .map(foldForSearch);
    let score: number;
    if (code === folded) score = 0;
    else if (names.some((name) => name === folded)) score = 1;
    else if (code.startsWith(folded) || names.some((name) => name.startsWith(folded))) score = 2;
    else if (names.some((name) => name.includes(folded))) score = 3;
    else continue;
    scored.push({ language, score });
  }
  scored.sort(
    (a, b) => a.score - b.score || englishCollator.compare(a.language.english, b.language.english),
  );
  return scored.map((entry) => entry.language);
}
