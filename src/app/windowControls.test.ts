import { describe, expect, it } from "vitest";

import { isDoublePress, isWindowsPlatform, titleBarWindowButtons } from "./windowControls";

describe("isDoublePress", () => {
  const last = { time: 1000, x: 100, y: 10 };
  it.each([
    ["click count 2", { time: 5000, x: 0, y: 0, detail: 2 }, null, true],
    ["first press", { time: 1000, x: 100, y: 10, detail: 1 }, null, false],
    ["quick and close, count 1", { time: 1300, x: 104, y: 6, detail: 1 }, last, true],
    ["more than 400 ms later", { time: 1401, x: 100, y: 10, detail: 1 }, last, false],
    ["exactly 400 ms later", { time: 1400, x: 100, y: 10, detail: 1 }, last, false],
    ["5 px away", { time: 1100, x: 105, y: 10, detail: 1 }, last, false],
  ])("%s", (_label, press, previous, expected) => {
    expect(isDoublePress(press, previous)).toBe(expected);
  });
});

describe("platform", () => {
  it.each([
    [{ platform: "Win32" }, true],
    [{ platform: "windows" }, true],
    [{ platform: "MacIntel" }, false],
    [{ platform: "Linux x86_64", userAgent: "Windows" }, false],
    [{ platform: "", userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" }, true],
    [{ platform: "", userAgent: "Mozilla/5.0 (X11; Linux x86_64)" }, false],
  ])("%j is Windows: %s", (nav, expected) => {
    expect(isWindowsPlatform(nav)).toBe(expected);
  });

  it.each([
    [{ platform: "Win32" }, { systemButtonsSpacer: false, ownButtons: true }],
    // The window is frameless on Linux too: without our buttons it could not be closed.
    [{ platform: "Linux x86_64" }, { systemButtonsSpacer: false, ownButtons: true }],
    [{ platform: "MacIntel" }, { systemButtonsSpacer: true, ownButtons: false }],
  ])("%j window buttons", (nav, expected) => {
    expect(titleBarWindowButtons(nav)).toEqual(expected);
  });
});
