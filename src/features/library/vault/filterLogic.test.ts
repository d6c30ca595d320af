import { describe, expect, it } from "vitest";
import { toggleTagIn } from "./FilterProvider";
import {
  categoryTagCountsOf,
  countTags,
  countTagsByCategory,
  cutCategories,
  nextSubjectSelection,
  subjectTypeCounts,
  subjectTypeCountsOf,
  tagCountsOf,
} from "./filterLogic";
import { showMoreText } from "./TagCloud";

const chunk = (category: string, textEn: string) => ({ category, textEn });

describe("toggleTagIn", () => {
  it.each<[string[], string, string[]]>([
    [["cat"], "Cat", []],
    [["cat", "dog", "CAT"], "cAt", ["dog"]],
    [["dog"], "Cat", ["dog", "Cat"]],
  ])("%j toggled with %s gives %j", (tags, tag, result) => {
    expect(toggleTagIn(tags, tag)).toEqual(result);
  });
});

describe("countTags", () => {
  it("counts tags ignoring case, keeps the first spelling and category, orders by count then text", () => {
    const counts = countTags([
      chunk("SUBJECT", "Cat, dog"),
      chunk("STYLE_MEDIUM", "cat, bird, apple"),
      chunk("SUBJECT", "DOG."),
    ]);
    expect(counts).toEqual([
      { tag: "Cat", category: "SUBJECT", count: 2 },
      { tag: "dog", category: "SUBJECT", count: 2 },
      { tag: "apple", category: "STYLE_MEDIUM", count: 1 },
      { tag: "bird", category: "STYLE_MEDIUM", count: 1 },
    ]);
  });

  it("groups by category in code-unit order and drops empty ones", () => {
    const groups = countTagsByCategory([chunk("b", "x"), chunk("B", "y"), chunk("a", " , ")]);
    expect(groups.map((g) => g.category)).toEqual(["B", "b"]);
  });
});

describe("counts kept by the back end", () => {
  // What the back end answers for these chunks: one entry per key (and per
  // category and key), in key order, spelled as the first sighting.
  const chunks = [chunk("SUBJECT", "Cat, dog, Émile"), chunk("STYLE", "Cat, bird, apple, Émile"), chunk("SUBJECT", "DOG.")];
  const entry = (tagKey: string, tagEn: string, category: string, count: number) => ({ tagKey, tagEn, category, count });

  it("orders the tags as counting the chunks does", () => {
    const tags = [
      entry("apple", "apple", "STYLE", 1),
      entry("bird", "bird", "STYLE", 1),
      entry("cat", "Cat", "SUBJECT", 2),
      entry("dog", "dog", "SUBJECT", 2),
      entry("émile", "Émile", "SUBJECT", 2),
    ];
    expect(tagCountsOf(tags)).toEqual(countTags(chunks));
  });

  it("groups the per-category counts as counting the chunks does", () => {
    const byCategory = [
      entry("dog", "dog", "SUBJECT", 2),
      entry("cat", "Cat", "SUBJECT", 1),
      entry("émile", "Émile", "SUBJECT", 1),
      entry("apple", "apple", "STYLE", 1),
      entry("bird", "bird", "STYLE", 1),
      entry("cat", "Cat", "STYLE", 1),
      entry("émile", "Émile", "STYLE", 1),
    ];
    expect(categoryTagCountsOf(byCategory)).toEqual(countTagsByCategory(chunks));
  });

  it("counts subject types from stored counts as from the images", () => {
    const images = [
      { subjectType: "SCENERY_ARCH" },
      { subjectType: "PHOTO_PERSON" },
      { subjectType: "SOMETHING_ELSE" },
      { subjectType: null },
      { subjectType: "" },
      { subjectType: "PHOTO_PERSON" },
    ];
    const stored = [
      { subjectType: "PHOTO_PERSON", count: 2 },
      { subjectType: null, count: 1 },
      { subjectType: "SCENERY_ARCH", count: 1 },
      { subjectType: "", count: 1 },
      { subjectType: "SOMETHING_ELSE", count: 1 },
    ];
    expect(subjectTypeCountsOf(stored)).toEqual(subjectTypeCounts(images));
  });
});

describe("collapsed cloud", () => {
  it("cuts inside the category that would pass the limit and drops the rest", () => {
    const tags = (n: number) => Array.from({ length: n }, (_, i) => ({ tag: `t${i}`, category: null, count: 1 }));
    const cut = cutCategories(
      [
        { category: "A", tags: tags(50) },
        { category: "B", tags: tags(45) },
        { category: "C", tags: tags(3) },
      ],
      80,
    );
    expect(cut.map((g) => [g.category, g.tags.length])).toEqual([
      ["A", 50],
      ["B", 30],
    ]);
  });

  it.each<[boolean, boolean, number, string]>([
    [true, false, 0, "Show less"],
    [false, true, 15, "Loading tags…"],
    [false, false, 15, "Show more (15 more)"],
    [false, false, 1500, "Show more (1,500 more)"],
    [false, false, 0, "Show more"],
  ])("button text (expanded %s, pending %s, hidden %i)", (expanded, pending, hidden, text) => {
    expect(showMoreText(expanded, pending, hidden, "en")).toBe(text);
  });
});

describe("subject types", () => {
  it("lists present types in display order, unknown ones only in the total, unclassified last", () => {
    const counts = subjectTypeCounts([
      { subjectType: "SCENERY_ARCH" },
      { subjectType: "PHOTO_PERSON" },
      { subjectType: "SOMETHING_ELSE" },
      { subjectType: null },
      { subjectType: "PHOTO_PERSON" },
    ]);
    expect(counts).toEqual([
      { subjectType: "PHOTO_PERSON", count: 2 },
      { subjectType: "SCENERY_ARCH", count: 1 },
      { subjectType: "UNCLASSIFIED", count: 1 },
    ]);
  });

  it("a library without subject types lists only the unclassified ones", () => {
    expect(subjectTypeCounts([{ subjectType: null }, { subjectType: null }])).toEqual([
      { subjectType: "UNCLASSIFIED", count: 2 },
    ]);
  });

  it.each<[string[], string, string[]]>([
    [[], "A", ["A"]],
    [["A"], "B", []], // every listed type selected: back to all
    [["A"], "A", []],
    [["A", "B"], "B", ["A"]],
  ])("selection %j clicking %s gives %j", (selected, clicked, next) => {
    expect(nextSubjectSelection(selected, clicked, ["A", "B", "C"].slice(0, 2))).toEqual(next);
  });
});
