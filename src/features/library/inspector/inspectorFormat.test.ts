import { describe, expect, it } from "vitest";
import { clampPan, formatDuration, formatLocalTime, formatStoredTime, isDemoMetadata, linkedPersonaIds, wheelZoom } from "./inspectorFormat";

describe("inspector formatting", () => {
  it("formats a local time with padded fields", () => {
    expect(formatLocalTime(new Date(2026, 0, 5, 9, 7))).toBe("2026.01.05 09:07");
  });

  it("shows an unreadable stamp unchanged", () => {
    expect(formatStoredTime("yesterday-ish")).toBe("yesterday-ish");
  });

  it.each([
    [null, "—"],
    [0, "—"],
    [999.6, "1000ms"],
    [640, "640ms"],
    [1000, "1.0s"],
    [12345, "12.3s"],
  ])("duration %s is %s", (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });

  it.each([
    ['{"demo":true}', true],
    ['{"demo":"true"}', false],
    ["[true]", false],
    ["not json", false],
    [null, false],
  ])("demo metadata %s is %s", (metadata, expected) => {
    expect(isDemoMetadata(metadata)).toBe(expected);
  });
});

describe("zoom and pan", () => {
  it.each([
    [3.9, -200, 4],
    [1.2, 500, 1],
    [2, 0, 2],
  ])("zoom %f with wheel delta %f becomes %f", (zoom, delta, expected) => {
    expect(wheelZoom(zoom, delta)).toBeCloseTo(expected);
  });

  it("limits the pan to the overhang of the zoomed image and to none at zoom 1", () => {
    const frame = { width: 400, height: 200 };
    expect(clampPan({ x: 500, y: -500 }, 2, frame)).toEqual({ x: 200, y: -100 });
    expect(clampPan({ x: 30, y: 30 }, 1, frame)).toEqual({ x: 0, y: 0 });
  });
});

it("orders linked personas by the persona list", () => {
  const personas = [{ id: "a" }, { id: "b" }, { id: "c" }];
  expect(linkedPersonaIds(personas, [{ personaId: "c" }, { personaId: "a" }, { personaId: "gone" }])).toEqual(["a", "c"]);
});
