import { describe, expect, it } from "vitest";

import { DEMO_NOTES, DEMO_SEED_ID, buildDemoSeedInput, demoNotesFromMetadata } from "./demoSeed";

describe("buildDemoSeedInput", () => {
  const input = buildDemoSeedInput();

  it("describes the built-in card with one chunk per category, 30 tags in all", () => {
    expect(input.id).toBe(DEMO_SEED_ID);
    expect(input.originalName).toBe("Welcome to Corvana.png");
    expect(input.subjectType).toBe("TYPOGRAPHY_LOGO");
    expect(input.chunks.map((chunk) => chunk.category)).toEqual([
      "SUBJECT",
      "STYLE_MEDIUM",
      "TYPEFACE_STYLE",
      "COLOR_PALETTE",
      "LAYOUT_COMPOSITION",
      "ICONOGRAPHY",
    ]);
    expect(input.chunks.every((chunk) => chunk.confidence === 1)).toBe(true);
    expect(input.chunks.flatMap((chunk) => chunk.textEn.split(", "))).toHaveLength(30);
    expect(input.chunks[0]!.textEn).toBe(
      "welcome banner, app wordmark, logo mark, headline text, feature badges",
    );
  });

  it("writes compact metadata with its keys in order, well under the back end's limit", () => {
    expect(input.metadata).toBe(
      '{"demo":true,"model":"gemini-1.5-flash","analyzedAt":"2026-10-25T00:00:00.000Z",' +
        '"notes":["basket","persona","insights","templates"]}',
    );
    expect(new TextEncoder().encode(input.metadata).length).toBeLessThan(16384);
  });
});

describe("demoNotesFromMetadata", () => {
  it.each([
    [null, []],
    ["", []],
    ["not json", []],
    ['{"demo":"true"}', []],
    ["[true]", []],
    ['{"demo":false,"notes":["basket"]}', []],
    // The stored notes are not consulted: the demo always shows all four tips.
    ['{"demo":true,"notes":["templates"]}', [...DEMO_NOTES]],
  ])("%o gives %o", (metadata, notes) => {
    expect(demoNotesFromMetadata(metadata)).toEqual(notes);
  });
});
