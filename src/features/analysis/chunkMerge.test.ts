import { describe, expect, it } from "vitest";
import { appendTags, mergeAppendedChunks, mergeDeepenedTags } from "./chunkMerge";

describe("mergeAppendedChunks", () => {
  const existing = [{ id: "s", category: "SUBJECT", textEn: "fox, snow, " }];

  it("grows the chunk of the same category and creates one chunk per new category", () => {
    const merge = mergeAppendedChunks(existing, [
      { category: "subject", textEn: "Snow, tail", confidence: 1 },
      { category: "LIGHTING_COLOR", textEn: "dusk", confidence: 0.5 },
      { category: "lighting_color", textEn: "dusk, glow", confidence: 0.7 },
      { category: "SUBJECT", textEn: "ears", confidence: 1 },
    ]);
    expect(merge.updates).toEqual([{ id: "s", textEn: "fox, snow, tail, ears" }]);
    expect(merge.creates).toEqual([{ category: "LIGHTING_COLOR", textEn: "dusk, glow", confidence: 0.5 }]);
    expect(merge.added).toEqual(["tail", "dusk", "glow", "ears"]);
  });

  it("adds nothing when every tag is known", () => {
    expect(mergeAppendedChunks(existing, [{ category: "ENVIRONMENT", textEn: "FOX", confidence: 1 }])).toEqual({
      updates: [],
      creates: [],
      added: [],
    });
  });
});

describe("mergeDeepenedTags", () => {
  it("takes at most 12 new tags and joins words split by commas", () => {
    const answer = Array.from({ length: 15 }, (_, i) => ({ tag: `tag ${i}` }));
    expect(mergeDeepenedTags("a", answer).added).toHaveLength(12);
    const merged = mergeDeepenedTags("soft light", [
      { tag: "rim,  light, glow", translation: "림 라이트" },
      { tag: "Soft Light" },
    ]);
    expect(merged).toEqual({ text: "soft light, rim light glow", added: [{ tag: "rim light glow", translation: "림 라이트" }] });
  });

  it("leaves the text alone when nothing is new", () => {
    expect(mergeDeepenedTags("a, b, ", [{ tag: "A" }])).toEqual({ text: "a, b, ", added: [] });
  });

  it.each([
    ["", ["x"], "x"],
    ["a,, ", ["x", "y"], "a, x, y"],
  ])("appendTags(%j)", (text, tags, expected) => {
    expect(appendTags(text, tags)).toBe(expected);
  });
});
