import { describe, expect, it } from "vitest";

import {
  BUILT_IN_RECOMMENDATION,
  computeAutoModelChain,
  parseCatalogCache,
  parseRecommendationCache,
  parseRecommendationFile,
  type ModelCatalog,
  type RecommendationFile,
} from "./recommendations";

const withGemini = (entry: RecommendationFile["providers"]["gemini"]): RecommendationFile => ({
  ...BUILT_IN_RECOMMENDATION,
  providers: { ...BUILT_IN_RECOMMENDATION.providers, gemini: entry },
});

describe("automatic model chain", () => {
  it.each<[string, RecommendationFile | null, ModelCatalog | null, string[]]>([
    ["nothing cached: the built-in Gemini list", null, null, ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"]],
    [
      "a catalogue sharing no id leaves the chain as it is",
      null,
      { available: ["gemini-9-pro"], detected: [] },
      ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
    ],
    [
      "a catalogue sharing two ids keeps only those, in chain order",
      null,
      { available: ["gemini-3.5-flash", "gemini-3.8-flash", "other"], detected: [] },
      ["gemini-3.8-flash", "gemini-3.5-flash"],
    ],
    [
      "legacy generations and excluded ids are dropped; detected follow the candidates",
      withGemini({ candidates: ["gemini-2.5-flash", "gemini-1-pro", "gemini-4-flash"], exclude: ["gemini-3.6-flash"], preferNewest: false }),
      { available: [], detected: ["gemini-3.9-flash", "gemini-0.9-flash"] },
      ["gemini-4-flash", "gemini-3.9-flash", "gemini-3.8-flash", "gemini-3.5-flash"],
    ],
    [
      "preferNewest puts the detected models first, without duplicates",
      withGemini({ candidates: ["gemini-3.8-flash"], exclude: [], preferNewest: true }),
      { available: [], detected: ["gemini-3.9-flash", "gemini-3.8-flash"] },
      ["gemini-3.9-flash", "gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
    ],
  ])("%s", (_name, recommendation, catalog, expected) => {
    expect(computeAutoModelChain("gemini", recommendation, catalog)).toEqual(expected);
  });
});

describe("recommendation file", () => {
  it("keeps the built-in entry of a provider whose candidates are all invalid", () => {
    const file = parseRecommendationFile({
      version: 1,
      updatedAt: "2027-01-01",
      providers: {
        gemini: { candidates: ["Not Valid!", "-leading-dash", ""] },
        openai: { candidates: ["gpt-7", "bad id"], exclude: ["gpt-5.4-mini", 42], preferNewest: "yes" },
      },
    });
    expect(file?.providers.gemini).toEqual(BUILT_IN_RECOMMENDATION.providers.gemini);
    expect(file?.providers.openai).toEqual({ candidates: ["gpt-7"], exclude: ["gpt-5.4-mini"], preferNewest: false });
    expect(file?.providers.anthropic).toEqual(BUILT_IN_RECOMMENDATION.providers.anthropic);
  });

  it.each([[null], ["text"], [{ version: 2, providers: {} }], [{ providers: {} }]])("refuses %j", (value) => {
    expect(parseRecommendationFile(value)).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["no time", JSON.stringify({ data: { version: 1, providers: {} } })],
    ["a time that is not one", JSON.stringify({ fetchedAt: "yesterday", data: { version: 1, providers: {} } })],
    ["a file of another version", JSON.stringify({ fetchedAt: "2027-01-01T00:00:00Z", data: { version: 3 } })],
  ])("reads a cached text with %s as absent", (_name, text) => {
    expect(parseRecommendationCache(text)).toBeNull();
  });

  it("filters cached catalogue ids with the model-id rule", () => {
    const cached = parseCatalogCache(
      JSON.stringify({ fetchedAt: "2027-01-01T00:00:00Z", available: ["ok-1", "no spaces", "ok-1"], detected: 7 }),
    );
    expect(cached).toEqual({ fetchedAt: "2027-01-01T00:00:00Z", available: ["ok-1"], detected: [] });
  });
});
