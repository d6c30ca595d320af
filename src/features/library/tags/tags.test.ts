import { describe, expect, it } from "vitest";
import { placeMenu, tagCopyEntries } from "./copyMenu";
import { subjectTypeLabel } from "./subjectTypes";

describe("tagCopyEntries", () => {
  it.each<[string, string | null, string[]]>([
    [" cat ", "猫", ["tag:cat", "translation:猫", "both:cat (猫)"]],
    ["Cat", "cat", ["tag:Cat"]],
    ["cat", "  ", ["tag:cat"]],
    ["cat", null, ["tag:cat"]],
  ])("%j with %j", (tag, translation, entries) => {
    expect(tagCopyEntries(tag, translation).map((e) => `${e.kind}:${e.text}`)).toEqual(entries);
  });
});

describe("placeMenu", () => {
  const viewport = { width: 1000, height: 800 };
  const size = { width: 240, height: 120 };

  it("opens up and to the left near the bottom right corner, 8 px inside", () => {
    expect(placeMenu({ x: 990, y: 790 }, size, viewport)).toEqual({ left: 750, top: 670 });
    expect(placeMenu({ x: 999, y: 10 }, { width: 240, height: 900 }, viewport)).toEqual({ left: 752, top: 8 });
  });

  it("opens at the pointer when it fits", () => {
    expect(placeMenu({ x: 100, y: 100 }, size, viewport)).toEqual({ left: 100, top: 100 });
  });
});

describe("subject type labels", () => {
  it.each([
    ["PHOTO_PERSON", "Photo Person"],
    ["TYPOGRAPHY_LOGO", "Graphic"],
    ["UNCLASSIFIED", "Unclassified"],
    ["SOMETHING", undefined],
  ])("%s", (id, label) => {
    expect(subjectTypeLabel(id)).toBe(label);
  });
});
