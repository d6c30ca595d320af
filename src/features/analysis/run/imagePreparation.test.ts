import { afterEach, describe, expect, it, vi } from "vitest";

import {
  declaredPictureSize,
  downscaleForVision,
  findOpaqueBox,
  fitWithin,
  mediaTypeForPath,
  visionResolution,
} from "./imagePreparation";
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

/** The first bytes of a file of that format declaring width x height; no pixel data follows. */
function header(format: "png" | "jpeg" | "vp8" | "vp8l" | "vp8x", width: number, height: number): Uint8Array {
  const be16 = (v: number) => [v >> 8, v & 0xff];
  const be32 = (v: number) => [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
  const le16 = (v: number) => [v & 0xff, v >> 8];
  const le24 = (v: number) => [v & 0xff, (v >> 8) & 0xff, v >> 16];
  const text = (t: string) => [...t].map((c) => c.charCodeAt(0));
  const riff = (chunk: number[]) => [...text("RIFF"), 0, 0, 0, 0, ...text("WEBP"), ...chunk, 0, 0, 0, 0, 0, 0];
  switch (format) {
    case "png":
      return new Uint8Array([0x89, ...text("PNG\r\n"), 0x1a, 0x0a, 0, 0, 0, 13, ...text("IHDR"), ...be32(width), ...be32(height), 8, 2, 0, 0, 0]);
    case "jpeg":
      // SOI, an APP0 segment, fill bytes, then SOF2 (progressive).
      return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, ...be16(6), 1, 2, 3, 4, 0xff, 0xff, 0xc2, ...be16(11), 8, ...be16(height), ...be16(width), 1, 1, 0x11, 0]);
    case "vp8":
      return new Uint8Array(riff([...text("VP8 "), 0, 0, 0, 0, 0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height)]));
    case "vp8l": {
      const bits = ((width - 1) | ((height - 1) << 14)) >>> 0;
      return new Uint8Array(riff([...text("VP8L"), 0, 0, 0, 0, 0x2f, bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, bits >>> 24]));
    }
    case "vp8x":
      return new Uint8Array(riff([...text("VP8X"), 10, 0, 0, 0, 0, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]));
  }
}

describe("the declared size of a picture", () => {
  it.each([
    ["png", 60000, 60000],
    ["jpeg", 4000, 3000],
    ["vp8", 1024, 768],
    ["vp8l", 16383, 9000],
    ["vp8x", 20000, 20000],
  ] as const)("a %s header declaring %i x %i", (format, width, height) => {
    expect(declaredPictureSize(header(format, width, height))).toEqual({ width, height });
  });

  it.each([
    ["text", new TextEncoder().encode("just some text, not a picture")],
    ["a JPEG cut before its frame header", header("jpeg", 10, 10).subarray(0, 12)],
    ["an empty file", new Uint8Array()],
  ])("%s has none", (_name, bytes) => {
    expect(declaredPictureSize(bytes)).toBeNull();
  });
});

describe("the decode limit before analysis", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["png", 20000, 20000],
    ["png", 60000, 60000],
    ["vp8x", 15000, 9000],
  ] as const)("a %s of %i x %i is refused before the browser decodes it", async (format, width, height) => {
    const decode = vi.fn();
    vi.stubGlobal("createImageBitmap", decode);
    await expect(downscaleForVision(header(format, width, height), "image/png", 768)).rejects.toThrow(
      `This picture is ${width} × ${height} pixels, more than the 120 megapixels that can be analysed.`,
    );
    expect(decode).not.toHaveBeenCalled();
  });

  it("a file whose size cannot be read is not handed to the decoder either", async () => {
    const decode = vi.fn();
    vi.stubGlobal("createImageBitmap", decode);
    await expect(downscaleForVision(new TextEncoder().encode("nope"), "image/png", 768)).rejects.toThrow(
      "not a readable JPEG, PNG or WebP picture",
    );
    expect(decode).not.toHaveBeenCalled();
  });
});
