import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clampDockHeight,
  clampDockWidth,
  clampFloatingPosition,
  dockPlacement,
  exceedsDragThreshold,
  parseDockPosition,
  readStoredSize,
  reservedSpace,
  triggerLabel,
} from "./dockLayout";

describe("dock size limits", () => {
  it.each([
    [1200, 2000, 360],
    [2400, 2000, 1200],
    [2400, 100, 360],
    [2400, Number.NaN, 360],
  ])("in a window %i px wide, width %f becomes %i", (vw, width, expected) => {
    expect(clampDockWidth(width, vw)).toBe(expected);
  });

  it.each([
    [800, 900, 400],
    [800, 50, 160],
    [200, 500, 160],
  ])("in a window %i px high, height %i becomes %i", (vh, height, expected) => {
    expect(clampDockHeight(height, vh)).toBe(expected);
  });
});

describe("stored placement", () => {
  afterEach(() => vi.unstubAllGlobals());

  const stubStorage = (values: Record<string, string>) =>
    vi.stubGlobal("window", { localStorage: { getItem: (key: string) => values[key] ?? null } });

  it.each([
    ["abc", 240],
    ["", 240],
    ["Infinity", 240],
    ["512", 512],
    ["90", 90],
  ])("a stored height of %j reads as %i", (raw, expected) => {
    stubStorage({ promptDockHeight: raw });
    expect(readStoredSize("promptDockHeight", 240)).toBe(expected);
  });

  it("falls back when storage throws", () => {
    vi.stubGlobal("window", {
      localStorage: {
        getItem: () => {
          throw new Error("denied");
        },
      },
    });
    expect(readStoredSize("promptDockWidth", 360)).toBe(360);
  });

  it.each([
    ['{"left":10,"top":20}', { left: 10, top: 20 }],
    ['{"left":"10","top":20}', null],
    ['{"left":10}', null],
    ["[1,2]", null],
    ["null", null],
    ["not json", null],
  ])("position %s", (raw, expected) => {
    expect(parseDockPosition(raw)).toEqual(expected);
  });

  it("keeps a floating panel inside the window", () => {
    expect(clampFloatingPosition({ left: -5, top: 900 }, { width: 300, height: 200 }, { width: 1000, height: 800 })).toEqual({
      left: 0,
      top: 600,
    });
    // Never under the title bar, whose height the panel cannot be dragged back from.
    expect(clampFloatingPosition({ left: 10, top: -30 }, { width: 300, height: 200 }, { width: 1000, height: 800 })).toEqual({
      left: 10,
      top: 40,
    });
  });
});

describe("placement in the window", () => {
  it.each([
    // A right dock gives way to the bottom when the content would be too narrow
    // (folded to its bar in a short window, where it would lie over the cards).
    ["right", 1024, 768, 360, 240, { mode: "bottom", width: 360, height: 240, bar: true }],
    ["right", 1024, 800, 360, 240, { mode: "bottom", width: 360, height: 240, bar: false }],
    ["right", 1366, 768, 360, 240, { mode: "right", width: 360, height: 240, bar: false }],
    ["right", 1080, 800, 360, 240, { mode: "right", width: 360, height: 240, bar: false }],
    ["right", 1079, 800, 360, 240, { mode: "bottom", width: 360, height: 240, bar: false }],
    // A stored width narrows first, to what leaves the content its room.
    ["right", 1280, 800, 900, 240, { mode: "right", width: 360, height: 240, bar: false }],
    ["right", 2400, 1200, 900, 240, { mode: "right", width: 900, height: 240, bar: false }],
    // A stored height is held to half the window, and to what leaves the main area its height.
    ["bottom", 1280, 1000, 360, 600, { mode: "bottom", width: 360, height: 500, bar: false }],
    ["bottom", 1280, 800, 360, 400, { mode: "bottom", width: 360, height: 340, bar: false }],
    // Too low for the body: folded to its bar, the stored size kept for opening on demand.
    ["bottom", 800, 600, 360, 400, { mode: "bottom", width: 360, height: 300, bar: true }],
    ["right", 800, 600, 360, 240, { mode: "bottom", width: 360, height: 240, bar: true }],
    ["bottom", 1280, 619, 360, 240, { mode: "bottom", width: 360, height: 240, bar: true }],
    ["bottom", 1280, 620, 360, 240, { mode: "bottom", width: 360, height: 240, bar: true }],
    // A short window: folded to its bar below 800 px, open beside the content from there on.
    ["bottom", 1366, 799, 360, 240, { mode: "bottom", width: 360, height: 240, bar: true }],
    ["bottom", 1366, 800, 360, 240, { mode: "bottom", width: 360, height: 240, bar: false }],
    ["floating", 800, 600, 360, 240, { mode: "floating", width: 360, height: 240, bar: false }],
  ] as const)("%s at %i×%i with %i×%i stored", (mode, vw, vh, width, height, expected) => {
    expect(dockPlacement(mode, { width, height }, { width: vw, height: vh })).toEqual(expected);
  });
});

describe("dock behaviour helpers", () => {
  it.each([
    ["right", true, { width: "420px", height: "0px" }],
    ["bottom", true, { width: "0px", height: "240px" }],
    ["right", false, { width: "0px", height: "0px" }],
    ["floating", true, { width: "0px", height: "0px" }],
  ] as const)("reserves space in %s mode (expanded %s)", (mode, expanded, expected) => {
    expect(reservedSpace(mode, expanded, 420, 240)).toEqual(expected);
  });

  it("reserves only the header bar of a folded bottom dock", () => {
    expect(reservedSpace("bottom", true, 420, 240, true)).toEqual({ width: "0px", height: "52px" });
    expect(reservedSpace("bottom", false, 420, 240, true)).toEqual({ width: "0px", height: "0px" });
  });

  it.each([
    [3, 0, false],
    [3, 2, false],
    [5, 0, true],
    [0, -4, true],
  ])("a move of (%i, %i) starts a drag: %s", (dx, dy, expected) => {
    expect(exceedsDragThreshold(dx, dy)).toBe(expected);
  });

  it.each([
    [0, "Open prompt basket"],
    [1, "Open prompt basket (1 tag)"],
    [3, "Open prompt basket (3 tags)"],
  ])("trigger label for %i", (count, expected) => {
    expect(triggerLabel(count)).toBe(expected);
  });
});
