import { describe, expect, it } from "vitest";

import { splitPromptText } from "../basket";
import {
  commitTagEdit,
  dropTag,
  editorSections,
  extraCategoryToAdd,
  insertAfterCategory,
  tagsUpdate,
  type EditorTag,
} from "./editorTags";
import { formatLocalStamp, parseStoredStamp } from "./templateFormat";
import { clampListWidth } from "./useResizableListPanel";

const tag = (id: string, text: string, category?: string, translation?: string): EditorTag => ({
  id,
  text,
  ...(category ? { category } : {}),
  ...(translation ? { translation } : {}),
});

const texts = (tags: EditorTag[]) => tags.map((t) => `${t.text}@${t.category ?? "-"}`);

describe("editor tag edits", () => {
  const tags = [tag("1", "woman", "SUBJECT"), tag("2", "red hair", "HAIR_STYLE"), tag("3", "soft light", "LIGHTING_COLOR", "부드러운 빛")];

  it("inserts a new tag after the last of its category, or at the end", () => {
    const withSubject = insertAfterCategory([...tags, tag("4", "girl", "SUBJECT")], tag("n", "", "SUBJECT"));
    expect(withSubject.map((t) => t.id)).toEqual(["1", "2", "3", "4", "n"]);
    expect(insertAfterCategory(tags, tag("n", "", "SUBJECT")).map((t) => t.id)).toEqual(["1", "n", "2", "3"]);
    expect(insertAfterCategory(tags, tag("n", "{variable}")).map((t) => t.id)).toEqual(["1", "2", "3", "n"]);
  });

  it.each([
    ["keeps one tag and its translation for a text with a comma", "3", "soft light, rim light", false, ["soft light, rim light", "부드러운 빛"]],
    ["removes a new tag left empty", "2", "  ", true, null],
    ["leaves an existing tag alone when emptied", "2", "", false, "unchanged"],
    ["changes nothing for the same text", "1", " woman ", false, "unchanged"],
  ])("%s", (_name, id, text, isNew, expected) => {
    const next = commitTagEdit(tags, id, text, isNew);
    if (expected === "unchanged") expect(next).toBeNull();
    else if (expected === null) expect(next!.map((t) => t.id)).toEqual(["1", "3"]);
    else {
      const edited = next!.find((t) => t.id === id)!;
      expect([edited.text, edited.translation]).toEqual(expected);
      expect(next).toHaveLength(3);
    }
  });

  it("moves a tag dropped on another category's row into that category", () => {
    expect(texts(dropTag(tags, "2", "category-row:SUBJECT"))).toEqual(["woman@SUBJECT", "soft light@LIGHTING_COLOR", "red hair@SUBJECT"]);
    expect(texts(dropTag(tags, "1", "category-row:OTHER"))).toEqual(["red hair@HAIR_STYLE", "soft light@LIGHTING_COLOR", "woman@-"]);
  });

  it("reorders within a category and ignores a drop on itself", () => {
    const same = [tag("a", "a", "SUBJECT"), tag("x", "x", "HAIR_STYLE"), tag("b", "b", "SUBJECT")];
    expect(dropTag(same, "b", "a").map((t) => t.id)).toEqual(["b", "a", "x"]);
    expect(dropTag(same, "a", "a").map((t) => t.id)).toEqual(["a", "x", "b"]);
  });

  it("stores pasted pieces with the variables they name", () => {
    const pasted = splitPromptText("a, , b ,{x}").map((text, i) => tag(String(i), text));
    expect(pasted.map((t) => t.text)).toEqual(["a", "b", "{x}"]);
    expect(tagsUpdate(pasted)).toEqual({
      title: null,
      description: null,
      tags: [
        { text: "a", category: null, translation: null },
        { text: "b", category: null, translation: null },
        { text: "{x}", category: null, translation: null },
      ],
      variables: ["x"],
    });
  });
});

describe("extra categories", () => {
  const tags = [tag("1", "soft light", "LIGHTING_COLOR"), tag("2", "woman", "SUBJECT")];

  it.each([
    ["lighting", "lighting"],
    ["  Textures  ", "Textures"],
    ["other", null],
    ["subject", null],
    ["", null],
    ["moods", null],
  ])("adding %j gives %j", (name, expected) => {
    expect(extraCategoryToAdd(name, tags, ["Moods"])).toBe(expected);
  });

  it("shows an added category as its own tier-5 section after the known ones", () => {
    expect(editorSections(tags, ["lighting"]).map((s) => [s.key, s.isExtra])).toEqual([
      ["SUBJECT", false],
      ["LIGHTING_COLOR", false],
      ["lighting", true],
    ]);
  });
});

describe("list panel width", () => {
  it.each([
    [400, 500, 280],
    [800, 1000, 500],
    [300, 1000, 300],
    [100, 1000, 280],
    [5000, 0, 5000],
    [333.6, 1000, 334],
  ])("width %d in a %d px container → %d", (width, container, expected) => {
    expect(clampListWidth(width, container)).toBe(expected);
  });
});

describe("stored stamps", () => {
  it("reads a stored stamp as UTC and shows it in local time", () => {
    const expected = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(parseStoredStamp("2026-01-02 03:04:05")!.getTime()).toBe(expected.getTime());
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(formatLocalStamp("2026-01-02 03:04:05")).toBe(
      `${expected.getFullYear()}-${pad(expected.getMonth() + 1)}-${pad(expected.getDate())} ` +
        `${pad(expected.getHours())}:${pad(expected.getMinutes())}:${pad(expected.getSeconds())}`,
    );
  });

  it("shows a stamp that does not parse as stored", () => {
    expect(formatLocalStamp("yesterday")).toBe("yesterday");
  });
});
