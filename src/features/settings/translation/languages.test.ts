import { describe, expect, it } from "vitest";
import {
  QUICK_TRANSLATION_LANGUAGES,
  TRANSLATION_LANGUAGES,
  TRANSLATION_LANGUAGES_BY_ENGLISH_NAME,
  normalizeTranslationLanguage,
  translationLanguageEnglishName,
} from "../../preferences/languages";
import { foldForSearch, languageDisplayNames, searchTranslationLanguages } from "./languageSearch";

describe("translation languages", () => {
  it("holds 116 distinct codes including every quick language", () => {
    const codes = TRANSLATION_LANGUAGES.map((language) => language.code);
    expect(codes).toHaveLength(116);
    expect(new Set(codes).size).toBe(116);
    for (const quick of QUICK_TRANSLATION_LANGUAGES) expect(codes).toContain(quick);
  });

  it.each([
    [null, "ko"],
    [undefined, "ko"],
    ["", "ko"],
    ["de", "de"],
    ["zh-CN", "zh-CN"],
    ["zh-cn", "ko"],
    ["klingon", "ko"],
  ])("normalizes %j to %s", (input, expected) => {
    expect(normalizeTranslationLanguage(input)).toBe(expected);
  });

  it("names the normalized language in English", () => {
    expect(translationLanguageEnglishName("ja")).toBe("Japanese");
    expect(translationLanguageEnglishName("nope")).toBe("Korean");
  });
});

describe("language search", () => {
  const displayEn = languageDisplayNames("en");
  const search = (query: string) =>
    searchTranslationLanguages(query, TRANSLATION_LANGUAGES_BY_ENGLISH_NAME, displayEn).map(
      (language) => language.code,
    );

  it.each(["korean", "한국어", "KO", "ko"])("ranks Korean first for %s", (query) => {
    expect(search(query)[0]).toBe("ko");
  });

  it("folds accents away", () => {
    expect(foldForSearch("  Español ")).toBe("espanol");
    expect(search("espanol")).toContain("es");
  });

  it("finds both Chinese variants by code prefix", () => {
    const results = search("zh");
    expect(results.slice(0, 2).sort()).toEqual(["zh-CN", "zh-TW"]);
  });

  it("returns every language in the given order for a blank query", () => {
    expect(search("  ")).toEqual(TRANSLATION_LANGUAGES_BY_ENGLISH_NAME.map((l) => l.code));
  });

  it("leaves out languages that do not match", () => {
    expect(search("zzzz")).toEqual([]);
  });

  it("gives no display name for a code the formatter only echoes", () => {
    const names = languageDisplayNames("en");
    expect(names("zh-CN")).toMatch(/Chinese/);
    expect(names("qq")).toBeUndefined();
  });
});
