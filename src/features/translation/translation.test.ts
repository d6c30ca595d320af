import { describe, expect, it } from "vitest";
import { effectiveTranslationModel, normalizeTranslationProvider, resolveTranslationServer } from "./providers";
import {
  DEMO_TAG_TRANSLATIONS,
  PORTRAIT_TAG_COUNT,
  demoTranslationsFor,
  lookupStaticTranslation,
  withDemoTranslations,
} from "./tagTranslations";

describe("translation engine settings", () => {
  it.each([
    ["custom", "custom"],
    ["ollama", "ollama"],
    ["Custom", "ollama"],
    [null, "ollama"],
  ])("normalizeTranslationProvider(%j)", (value, engine) => {
    expect(normalizeTranslationProvider(value)).toBe(engine);
  });

  it.each([
    ["custom", " o ", " c ", "c"],
    ["ollama", " o ", " c ", "o"],
    ["ollama", "   ", "c", null],
    ["custom", "o", undefined, null],
  ] as const)("effectiveTranslationModel(%s)", (engine, ollama, custom, model) => {
    expect(effectiveTranslationModel(engine, ollama, custom)).toBe(model);
  });

  it.each([
    [
      { useVisionServer: true, ownBaseUrl: "http://own", visionBaseUrl: " " },
      { ok: false, reason: "No Base URL set for the vision Custom provider's server. Add one in Settings." },
    ],
    [
      { useVisionServer: false, ownBaseUrl: "localhost:1234", visionBaseUrl: "http://vision" },
      { ok: false, reason: "The translation server's Base URL must start with http:// or https://." },
    ],
    [
      { useVisionServer: false, ownBaseUrl: " http://127.0.0.1:1234/v1/ ", visionBaseUrl: null },
      { ok: true, baseUrl: "http://127.0.0.1:1234/v1", apiKeySlot: "custom_translation" },
    ],
    [
      { useVisionServer: true, ownBaseUrl: null, visionBaseUrl: "https://vision.example/v1" },
      { ok: true, baseUrl: "https://vision.example/v1", apiKeySlot: "custom" },
    ],
  ])("resolveTranslationServer %#", (input, expected) => {
    expect(resolveTranslationServer(input)).toEqual(expected);
  });
});

describe("demo tag translations", () => {
  it("covers the same 30 tags in each of the six languages", () => {
    const languages = Object.keys(DEMO_TAG_TRANSLATIONS);
    expect(languages.sort()).toEqual(["es", "ja", "ko", "pt", "zh-CN", "zh-TW"]);
    const keys = Object.keys(DEMO_TAG_TRANSLATIONS.ko!).sort();
    expect(keys).toHaveLength(30);
    for (const language of languages) {
      expect(Object.keys(DEMO_TAG_TRANSLATIONS[language]!).sort()).toEqual(keys);
    }
  });

  it("lays stored translations over the table, and other languages get none", () => {
    const live = new Map([["logo mark", "내 로고"]]);
    const merged = withDemoTranslations(live, "ko");
    expect(merged.get("logo mark")).toBe("내 로고");
    expect(merged.get("tag motif")).toBe("태그 모티프");
    expect(withDemoTranslations(live, "en")).toBe(live);
    expect(demoTranslationsFor("fr")).toEqual({});
  });
});


describe("portrait tag table", () => {
  it("has the 60 Korean tags, looked up by key", () => {
    expect(PORTRAIT_TAG_COUNT).toBe(60);
    expect(lookupStaticTranslation("  Golden Hour ", "ko")).toBe("골든아워");
    expect(lookupStaticTranslation("golden hour", "ja")).toBeNull();
    expect(lookupStaticTranslation("golden hour", "en")).toBeNull();
  });
});
