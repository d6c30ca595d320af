import { describe, expect, it } from "vitest";

import { ANALYSIS_TAG_KEYS } from "../categories";
import { buildAnalysisPrompt, buildDeepenPrompt } from "./analysisPrompts";
import { chunksFromAnalysis, dropPlaceholderTags, readDecomposeAnswer, readDeepenAnswer, splitPackedTag } from "./answers";
import { decomposeSchema } from "./schemas";
import { keysFromTargetCategories } from "./scope";

const ENGLISH_ONLY = 'Pack as "en_phrase" only — no "|" segment.';

describe("keysFromTargetCategories", () => {
  it.each([
    ["no scope", null, ANALYSIS_TAG_KEYS],
    ["an empty scope", [], ANALYSIS_TAG_KEYS],
    ["only unknown names", ["EXPRESSION", "FOO"], ANALYSIS_TAG_KEYS],
    ["a typography scope, subject added, canonical order", [" color_palette", "TYPEFACE_STYLE"], ["subject", "typeface_style", "color_palette"]],
  ])("%s", (_label, categories, expected) => {
    expect(keysFromTargetCategories(categories)).toEqual([...expected]);
  });
});

describe("buildAnalysisPrompt", () => {
  it("with a reduced scope counts its keys, says only these exist and gates only what is in scope", () => {
    const lines = buildAnalysisPrompt({
      includeTranslations: true,
      language: "ja",
      density: "compact",
      keys: keysFromTargetCategories(["TYPEFACE_STYLE", "COLOR_PALETTE"]),
      forbidPlaceholders: false,
    }).split("\n");
    expect(lines[4]).toBe("tags: 3 fixed keys below, always present — array is [] if not applicable, never omit a key:");
    expect(lines[5]).toBe("subject, typeface_style, color_palette");
    expect(lines[6]).toBe("Only these 3 keys exist in this response — describe nothing outside them.");
    expect(lines.slice(8, 11)).toEqual(["Gate (else []):", "typeface_style, color_palette: TYPOGRAPHY_LOGO only", ""]);
    expect(lines).toContain("- Depth: core subject, medium, silhouette, dominant colors only — skip micro-detail");
    expect(lines.filter((line) => line.startsWith("typeface_style: "))).toEqual(["typeface_style: font style, weight, character"]);
    expect(lines.at(-2)).toBe("");
    expect(lines.at(-1)).toBe('Also translate each en_phrase to Japanese. Pack as "en_phrase|translation".');
  });

  it("with every key lists all gates, no 'Only these' line, and the placeholder rule for local servers", () => {
    const prompt = buildAnalysisPrompt({
      includeTranslations: false,
      language: "ko",
      density: "standard",
      keys: ANALYSIS_TAG_KEYS,
      forbidPlaceholders: true,
    });
    expect(prompt).not.toContain("Only these");
    expect(prompt).toContain("\nfacial_features/hair_style/skin_makeup: PHOTO_PERSON, ANIME_PERSON only\n");
    expect(prompt).toContain("\narchitectural_style: SCENERY_ARCH only\n\nEach array entry:");
    expect(prompt).toContain(
      '\n- Nothing for a key in this image → []. Never fill it with "none", "n/a", "no text", "nothing" or any other placeholder.\n',
    );
    expect(prompt.endsWith(`\n\n${ENGLISH_ONLY}`)).toBe(true);
    expect(prompt.split("\n")[0]).toBe(
      "Reverse-engineer this reference image into diffusion-model prompt tags with forensic precision (Flux.1/Midjourney v6/SDXL). Output atomic tokens, never sentences.",
    );
  });
});

describe("buildDeepenPrompt", () => {
  it("names the key, its description, the existing tags and its gate", () => {
    const lines = buildDeepenPrompt("HAIR_STYLE", ["long hair", "braid"], { includeTranslations: false, language: "en" }).split("\n");
    expect(lines[0]).toBe(
      "Deepen ONE category of a reference image that was already analyzed: hair_style — hair color, length, texture, styling.",
    );
    expect(lines[4]).toBe("Existing hair_style tags — do not repeat, reword or merge them:");
    expect(lines[5]).toBe("long hair, braid");
    expect(lines).toContain("- hair_style only applies to PHOTO_PERSON, ANIME_PERSON images; return [] for any other kind of image.");
    expect(lines.at(-1)).toBe(`Output: tags = [hair_style entries only].${ENGLISH_ONLY}`);
  });

  it("says so when the category has no tags yet, and has no gate line for an ungated key", () => {
    const prompt = buildDeepenPrompt("environment", [], { includeTranslations: true, language: "ko" });
    expect(prompt).toContain("\n(none yet)\n");
    expect(prompt).not.toContain("only applies to");
    expect(prompt).toContain('Also translate each en_phrase to Korean. Pack as "en_phrase|translation".');
  });
});

describe("reading answers", () => {
  it.each([
    ["english only", "soft light", { en: "soft light", ko: "" }],
    ["packed", " soft light | 부드러운 빛 ", { en: "soft light", ko: "부드러운 빛" }],
    ["split at the first bar", "a|b|c", { en: "a", ko: "b|c" }],
    ["trailing bar", "soft light|", { en: "soft light", ko: "" }],
  ])("splitPackedTag: %s", (_label, text, expected) => {
    expect(splitPackedTag(text)).toEqual(expected);
  });

  it("drops placeholders in any case, also as the English part of a packed tag", () => {
    expect(dropPlaceholderTags(["None / 없음", " N/A ", "nothing|없음", "none.", "red coat", "no textile"])).toEqual([
      "red coat",
      "no textile",
    ]);
  });

  it("makes one chunk per key that has tags, keeping only English parts", () => {
    expect(
      chunksFromAnalysis({
        subject: ["1woman|여성", "tall"],
        hair_style: ["none", "n/a"],
        environment: ["|빈", "studio backdrop"],
      }),
    ).toEqual([
      { category: "SUBJECT", textEn: "1woman, tall", confidence: 1 },
      { category: "ENVIRONMENT", textEn: "studio backdrop", confidence: 1 },
    ]);
  });

  it("widens a reduced answer and gives the translation pairs only when they were asked for", () => {
    const answer = { subject_type: "TYPOGRAPHY_LOGO" as const, tags: { subject: ["logo|로고", "none / 없음"], color_palette: ["teal|"] } };
    expect(readDecomposeAnswer(answer, true, true)).toEqual({
      subjectType: "TYPOGRAPHY_LOGO",
      chunks: [
        { category: "SUBJECT", textEn: "logo", confidence: 1 },
        { category: "COLOR_PALETTE", textEn: "teal", confidence: 1 },
      ],
      translations: [{ tag: "logo", translation: "로고" }],
    });
    expect(readDecomposeAnswer(answer, false, true).translations).toBeNull();
    expect(readDeepenAnswer({ tags: ["braid|땋은 머리", "nil", "bangs"] }, true).tags).toEqual([
      { tag: "braid", translation: "땋은 머리" },
      { tag: "bangs" },
    ]);
  });

  it("the reduced schema has only the keys in scope; the full one requires all 17", () => {
    const reduced = decomposeSchema(["subject", "iconography"]);
    expect(reduced.safeParse({ subject_type: null, tags: { subject: [], iconography: ["star"] } }).success).toBe(true);
    const full = decomposeSchema();
    expect(full.safeParse({ subject_type: "PHOTO_PERSON", tags: { subject: [] } }).success).toBe(false);
    expect(full.safeParse({ subject_type: "ROBOT", tags: Object.fromEntries(ANALYSIS_TAG_KEYS.map((k) => [k, []])) }).success).toBe(false);
  });
});
