import { describe, expect, it } from "vitest";

import { initialActiveIndex, menuPlacement, nextEnabledIndex, type SelectOption } from "./Select";
import { scrollbarGeometry } from "./VirtualScrollbar";

describe("menuPlacement", () => {
  it.each([
    ["plenty of room", { left: 10, bottom: 100, width: 200 }, 800, { top: 104, maxHeight: 360, maxWidth: 320 }],
    ["near the bottom edge runs past it", { left: 10, bottom: 780, width: 200 }, 800, { top: 784, maxHeight: 120, maxWidth: 320 }],
    ["in between", { left: 10, bottom: 500, width: 400 }, 800, { top: 504, maxHeight: 288, maxWidth: 400 }],
  ])("%s", (_label, trigger, windowHeight, expected) => {
    const placement = menuPlacement(trigger, windowHeight);
    expect(placement).toMatchObject({ ...expected, left: 10, minWidth: trigger.width });
  });
});

describe("option navigation", () => {
  const options: SelectOption[] = [
    { value: "a", label: "A", disabled: true },
    { value: "b", label: "B" },
    { value: "c", label: "C", disabled: true },
    { value: "d", label: "D" },
  ];

  it.each([
    [1, 1, 3],
    [3, 1, 1],
    [1, -1, 3],
    [3, -1, 1],
  ] as const)("from %i step %i lands on %i, skipping disabled ones", (from, step, expected) => {
    expect(nextEnabledIndex(options, from, step)).toBe(expected);
  });

  it("stays put when nothing else is enabled", () => {
    const single: SelectOption[] = [
      { value: "a", label: "A" },
      { value: "b", label: "B", disabled: true },
    ];
    expect(nextEnabledIndex(single, 0, 1)).toBe(0);
  });

  it.each([
    ["the chosen enabled option", "d", 3],
    ["the first enabled for a disabled choice", "c", 1],
    ["the first enabled for an unknown value", "zzz", 1],
  ])("starts on %s", (_label, value, expected) => {
    expect(initialActiveIndex(options, value)).toBe(expected);
  });
});

describe("scrollbarGeometry", () => {
  it("draws nothing while the content fits (within 1 px)", () => {
    expect(
      scrollbarGeometry({ rectTop: 0, rectRight: 500, clientHeight: 400, scrollHeight: 401, scrollTop: 0 }),
    ).toBeNull();
  });

  it.each([
    [0, 0],
    [600, 200],
    [1200, 400],
  ])("at scroll top %i the thumb sits at %i", (scrollTop, offset) => {
    const geometry = scrollbarGeometry({
      rectTop: 40,
      rectRight: 500,
      clientHeight: 600,
      scrollHeight: 1800,
      scrollTop,
    });
    expect(geometry).toEqual({ top: 40, left: 492, height: 600, thumbHeight: 200, thumbOffset: offset });
  });

  it("keeps the thumb at least 24 px tall", () => {
    const geometry = scrollbarGeometry({ rectTop: 0, rectRight: 100, clientHeight: 100, scrollHeight: 100000, scrollTop: 0 });
    expect(geometry?.thumbHeight).toBe(24);
  });
});
