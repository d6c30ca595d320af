import { isValidElement, createElement } from "react";
import { describe, expect, it } from "vitest";

import { interpolate, interpolateNodes } from "./interpolate";

describe("interpolate", () => {
  it.each([
    ["known name", "Hello {{name}}!", { name: "Ada" }, "Hello Ada!"],
    ["spaces inside the braces", "{{ count }} files", { count: 3 }, "3 files"],
    ["missing value stays literal", "Cache cleared — {{size}} freed.", {}, "Cache cleared — {{size}} freed."],
    ["zero is a value", "Cache cleared — {{size}} freed.", { size: 0 }, "Cache cleared — 0 freed."],
    ["undefined value", "{{x}}", { x: undefined }, "undefined"],
    ["dotted name is one flat key", "{{a.b}}", { "a.b": "flat", a: { b: "nested" } }, "flat"],
    ["dotted name without flat key", "{{a.b}}", { a: { b: "nested" } }, "{{a.b}}"],
    ["single braces are text", "{subject} {{subject}}", { subject: "cat" }, "{subject} cat"],
    ["name starting with a digit", "{{1x}} {{}}", { "1x": "no" }, "{{1x}} {{}}"],
    ["inherited names count as missing", "{{constructor}}", {}, "{{constructor}}"],
    ["values are not scanned again", "{{a}} {{b}}", { a: "{{b}}", b: "B" }, "{{b}} B"],
    ["booleans", "{{on}}", { on: true }, "true"],
  ])("%s", (_label, template, values, expected) => {
    expect(interpolate(template, values)).toBe(expected);
  });
});

describe("interpolateNodes", () => {
  it("keeps text pieces, places elements with stable keys and leaves unknown names", () => {
    const bold = createElement("b", null, "gpt");
    const pieces = interpolateNodes("Use {{model}} or {{other}} now", { model: bold });
    expect(pieces[0]).toBe("Use ");
    expect(isValidElement(pieces[1])).toBe(true);
    expect((pieces[1] as { key: string }).key).toBe("model-4");
    expect(pieces.slice(2)).toEqual([" or ", "{{other}}", " now"]);
  });

  it("renders nothing for null and boolean values and omits empty text pieces", () => {
    const pieces = interpolateNodes("{{a}}{{b}}", { a: null, b: false });
    expect(pieces).toEqual([null, null]);
  });
});
