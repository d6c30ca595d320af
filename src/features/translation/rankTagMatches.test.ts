import { describe, expect, it } from "vitest";
import { popularityBonus, rankTagMatches } from "./rankTagMatches";

const c = (tag: string, count = 0) => ({ tag, count });

describe("rankTagMatches", () => {
  it("ranks exact above prefix above substring", () => {
    const ranked = rankTagMatches("Hair", [c("long hair"), c("hairband"), c("hair"), c("coat")]);
    expect(ranked.map((r) => [r.tag, r.matchKind])).toEqual([
      ["hair", "exact"],
      ["hairband", "prefix"],
      ["long hair", "substring"],
    ]);
  });

  it("breaks ties by count, then by text", () => {
    expect(rankTagMatches("x", [c("x b", 2), c("x a", 2), c("x c", 2)]).map((r) => r.tag)).toEqual([
      "x a",
      "x b",
      "x c",
    ]);
    expect(rankTagMatches("ab", [c("abc", 0), c("abd", 3)]).map((r) => r.tag)).toEqual(["abd", "abc"]);
  });

  it.each([
    [0, 0],
    [1, 0.03],
    [3, 0.06],
    [31, 0.15],
    [1000, 0.15],
  ])("popularity bonus of count %d is %d", (count, bonus) => {
    expect(popularityBonus(count)).toBeCloseTo(bonus, 10);
  });

  it("lists a meaning-only match from the floor up", () => {
    const scores = new Map([
      ["curly hair", 0.74],
      ["wavy hair", 0.73],
    ]);
    const ranked = rankTagMatches("곱슬머리", [c("curly hair"), c("wavy hair")], { semanticScores: scores });
    expect(ranked.map((r) => [r.tag, r.semantic, r.highlight])).toEqual([["curly hair", true, null]]);
  });

  it("matches and highlights through the translation, and leaves excluded tags out", () => {
    const translations = new Map([["fox", "  붉은 여우"]]);
    const ranked = rankTagMatches(" 여우", [c("Fox"), c("fox den")], { translations, excludeTags: [" FOX DEN "] });
    expect(ranked).toHaveLength(1);
    expect(ranked[0]).toMatchObject({ translation: "  붉은 여우", highlight: { field: "translation", start: 5, end: 7 } });
  });

  it("gives no highlight where lower-casing changes the length", () => {
    expect(rankTagMatches("x", [c("İx")])[0]!.highlight).toBeNull();
  });

  it("caps meaning-only results but keeps every text match in place", () => {
    const tags = Array.from({ length: 20 }, (_, i) => c(`s${i}`));
    const scores = new Map(tags.map((t, i) => [t.tag, 0.8 + i / 100]));
    const ranked = rankTagMatches("hat", [...tags, c("hat"), c("top hat")], {
      semanticScores: scores,
      maxSemanticResults: 8,
    });
    expect(ranked.filter((r) => !r.semantic).map((r) => r.tag)).toEqual(["hat", "top hat"]);
    expect(ranked.filter((r) => r.semantic)).toHaveLength(8);
    expect(rankTagMatches("hat", [c("hat"), c("top hat")], { maxResults: 1 })).toHaveLength(1);
  });

  it("answers nothing for a blank query", () => {
    expect(rankTagMatches("  ", [c("a")])).toEqual([]);
  });
});
