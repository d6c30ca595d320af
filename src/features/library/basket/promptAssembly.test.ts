import { describe, expect, it } from "vitest";
import {
  CategoryMovePacer,
  compilePrompt,
  defaultTemplateTitle,
  groupByCategory,
  itemsToTemplateTags,
  mergeLoadedItems,
  moveItemToCategory,
  normalizeTagText,
  applyWordJoiner,
  basketVariableNames,
  templateTagsToItems,
  templateVariableNames,
  splitPromptText,
  variableTagName,
  type BasketItem,
} from "./promptAssembly";

let n = 0;
const item = (text: string, category?: string): BasketItem => ({ id: `i${++n}`, text, ...(category ? { category } : {}) });

describe("text normalisation and joiners", () => {
  it.each([
    ["soft   morning\nlight", "hyphen", "soft-morning-light"],
    ["  red  hair ", "underscore", "red_hair"],
    ["a \r\n\t b", "space", "a b"],
    ["   ", "space", ""],
  ] as const)("%j with %s gives %j", (text, joiner, expected) => {
    expect(applyWordJoiner(normalizeTagText(text), joiner)).toBe(expected);
  });
});

describe("variable grammar", () => {
  it.each([
    ["{mood}", "mood"],
    ["  { hair colour } ", "hair colour"],
    ["portrait of {character}", null],
    ["{a}{b}", null],
    ["{}", null],
    ["{{x}}", null],
  ])("variableTagName(%j) = %j", (text, expected) => {
    expect(variableTagName(text)).toBe(expected);
  });

  it("lists basket variables from variable tags only, distinct, without blank names", () => {
    const items = [item("{mood}"), item("portrait of {character}"), item("{ }"), item("{ mood }"), item("{light}")];
    expect(basketVariableNames(items)).toEqual(["mood", "light"]);
  });

  it("lists template variables from every placeholder in order of first appearance", () => {
    expect(templateVariableNames([{ text: "portrait of {character}" }, { text: "{mood}" }, { text: "{character} again {ok}" }])).toEqual([
      "character",
      "mood",
      "ok",
    ]);
  });
});

describe("compiled prompt", () => {
  it("orders groups by tier, fills variables and applies the joiner", () => {
    const items = [item("cinematic lighting", "LIGHTING_COLOR"), item("young woman", "SUBJECT"), item("{mood}"), item("red  hair", "HAIR_STYLE")];
    expect(compilePrompt(items, { mood: " calm " }, "underscore")).toBe("young_woman, red_hair, cinematic_lighting, calm");
  });

  it("keeps an unfilled variable as written and drops empty tags", () => {
    expect(compilePrompt([item("{hair colour}"), item(""), item("  ")], { "hair colour": "  " }, "underscore")).toBe("{hair_colour}");
  });

  it("sorts unknown categories with tier 5 in first-appearance order", () => {
    const items = [item("x", "Mood board"), item("y"), item("z", "COMPOSITION"), item("s", "SUBJECT"), item("x2", "Mood board")];
    expect(groupByCategory(items).map((g) => g.key)).toEqual(["SUBJECT", "Mood board", "OTHER", "COMPOSITION"]);
    expect(compilePrompt(items, {}, "space")).toBe("s, x, x2, y, z");
  });
});

describe("loading and conversions", () => {
  it.each([
    ["append", ["b", "A", "a"]],
    ["overwrite", ["A", "a", "B"]],
  ] as const)("%s merge", (mode, expected) => {
    const merged = mergeLoadedItems([item("b")], [item("A"), item("a"), item("B")], mode);
    expect(merged.map((i) => i.text)).toEqual(expected);
  });

  it("fills placeholders inside plain tags but keeps variable tags", () => {
    const tags = [
      { text: "portrait of {character} in {place}", category: "SUBJECT", translation: "x" },
      { text: "{character}", category: null, translation: null },
    ];
    const items = templateTagsToItems(tags, { character: " dragon ", place: " " });
    expect(items.map((i) => [i.text, i.category])).toEqual([
      ["portrait of dragon in {place}", "SUBJECT"],
      ["{character}", undefined],
    ]);
    expect(new Set(items.map((i) => i.id)).size).toBe(2);
  });

  it("saves items in basket order with cached translations", () => {
    const tags = itemsToTemplateTags([item(" Red Hair ", "HAIR_STYLE"), item("{mood}")], new Map([["red hair", "빨간 머리"]]));
    expect(tags).toEqual([
      { text: " Red Hair ", category: "HAIR_STYLE", translation: "빨간 머리" },
      { text: "{mood}", category: null, translation: null },
    ]);
  });

  it.each([
    [["{subject}", "oil painting", " ", "soft light", "rim light"], "oil painting · soft light"],
    [["{a}", "{b}"], "{a} · {b}"],
    [[" ", ""], "New Template"],
    [[], "New Template"],
  ])("default title of %j is %j", (texts, expected) => {
    expect(defaultTemplateTitle(texts.map((t) => item(t)))).toBe(expected);
  });

  it("splits pasted prompt text at commas only", () => {
    expect(splitPromptText(" a, {mood} ,, a ,b c")).toEqual(["a", "{mood}", "a", "b c"]);
  });
});

describe("moving between category groups", () => {
  const a = item("a", "SUBJECT");
  const b = item("b", "HAIR_STYLE");
  const c = item("c");
  it.each([
    ["onto a tag", c.id, ["b", "a", "c"], undefined],
    ["onto a row", "category-row:ENVIRONMENT", ["b", "c", "a"], "ENVIRONMENT"],
    ["onto the OTHER row", "category-row:OTHER", ["b", "c", "a"], undefined],
  ])("%s", (_label, target, order, category) => {
    const moved = moveItemToCategory([a, b, c], a.id, target);
    expect(moved.map((i) => i.text)).toEqual(order);
    expect(moved.find((i) => i.id === a.id)?.category).toBe(category);
  });

  it("leaves the list unchanged for an unknown target", () => {
    expect(moveItemToCategory([a, b], a.id, "nope")).toEqual([a, b]);
  });
});

describe("pacing moves across category rows", () => {
  // Each step: [active, over, time in ms, paced, allowed]
  it.each([
    ["the first move goes at once", [["a", "r1", 0, true, true]]],
    [
      "the same target again waits, even after the interval",
      [
        ["a", "r1", 0, true, true],
        ["a", "r1", 500, true, false],
      ],
    ],
    [
      "another target waits for the interval",
      [
        ["a", "r1", 0, true, true],
        ["a", "r2", 149, true, false],
        ["a", "r2", 150, true, true],
      ],
    ],
    [
      "the drop itself is never held back, and counts as the last move",
      [
        ["a", "r1", 0, true, true],
        ["a", "r1", 10, false, true],
        ["a", "r2", 100, true, false],
      ],
    ],
  ] as const)("%s", (_name, steps) => {
    const pacer = new CategoryMovePacer();
    for (const [active, over, at, paced, allowed] of steps) {
      expect(pacer.allow(active, over, at, paced)).toBe(allowed);
    }
  });

  it("a new drag starts without the last move", () => {
    const pacer = new CategoryMovePacer();
    expect(pacer.allow("a", "r1", 0)).toBe(true);
    pacer.reset();
    expect(pacer.allow("a", "r1", 1)).toBe(true);
  });
});
