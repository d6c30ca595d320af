import { describe, expect, it } from "vitest";

import { findOpaqueBox, fitWithin, mediaTypeForPath, visionResolution } from "./imagePreparation";
import { extractTokenUsage } from "./usage";

/** RGBA pixels, transparent except the given opaque rectangle. */
function pixels(width: number, height: number, opaque?: { x: number; y: number; w: number; h: number }) {
  const data = new Uint8ClampedArray(width * height * 4);
  if (opaque) {
    for (let y = opaque.y; y < opaque.y + opaque.h; y++) {
      for (let x = opaque.x; x < opaque.x + opaque.w; x++) data[(y * width + x) * 4 + 3] = 255;
    }
  }
  return { width, height, data };
}

describe("image preparation", () => {
  it("crops a transparent frame to the opaque area plus 24 pixels on each side", () => {
    expect(findOpaqueBox(pixels(600, 400, { x: 100, y: 100, w: 400, h: 200 }))).toEqual({
      x: 76,
      y: 76,
      width: 448,
      height: 248,
    });
  });

  it.each([
    ["fully transparent", pixels(50, 40)],
    ["opaque up to the edges", pixels(50, 40, { x: 0, y: 0, w: 50, h: 40 })],
    ["a margin smaller than 24 pixels", pixels(200, 200, { x: 10, y: 10, w: 180, h: 180 })],
  ])("does not crop an image that is %s", (_label, image) => {
    expect(findOpaqueBox(image)).toBeNull();
  });

  it("keeps a single opaque pixel in the corner, clamped to the image", () => {
    expect(findOpaqueBox(pixels(100, 100, { x: 99, y: 0, w: 1, h: 1 }))).toEqual({ x: 75, y: 0, width: 25, height: 25 });
  });

  it.each([
    [4000, 3000, 768, { width: 768, height: 576 }],
    [3000, 4000, 1024, { width: 768, height: 1024 }],
    [448, 248, 768, { width: 448, height: 248 }],
    [1000, 3, 768, { width: 768, height: 2 }],
  ])("fits %i × %i within %i", (width, height, longest, expected) => {
    expect(fitWithin(width, height, longest)).toEqual(expected);
  });

  it.each([
    ["/a/b/photo.JPG", "image/jpeg"],
    ["/a/b/photo.jpeg", "image/jpeg"],
    ["/a/b/art.webp", "image/webp"],
    ["/a/b/art.png", "image/png"],
    ["/a/b.dir/noext", "image/png"],
    ["/a/b/scan.tiff", "image/png"],
  ])("media type of %s is %s", (path, expected) => {
    expect(mediaTypeForPath(path)).toBe(expected);
  });

  it.each([
    [null, 768],
    ["fast", 768],
    ["balanced", 1024],
    ["quality", 1568],
    ["toString", 768],
    ["ultra", 768],
  ])("resolution %s is %i pixels", (setting, expected) => {
    expect(visionResolution(setting)).toBe(expected);
  });
});

describe("extractTokenUsage", () => {
  it.each([
    ["the SDK's counts", { usage: { inputTokens: 120, outputTokens: 30, totalTokens: 155 } }, [120, 30, 155]],
    ["a missing total", { usage: { inputTokens: 120, outputTokens: undefined } }, [120, 0, 120]],
    [
      "Google's metadata when the SDK has none",
      { usage: {}, providerMetadata: { google: { usageMetadata: { promptTokenCount: 50, candidatesTokenCount: 7 } } } },
      [50, 7, 57],
    ],
    ["nothing at all", {}, [0, 0, 0]],
  ])("from %s", (_label, result, [inputTokens, outputTokens, totalTokens]) => {
    expect(extractTokenUsage(result)).toEqual({ inputTokens, outputTokens, totalTokens });
  });
});
