// Every provider gets a small, upright, predictable picture: the stored image
// cut free of transparent borders, shrunk to the chosen resolution and sent
// as a JPEG on white.

import { invoke } from "../../../ipc/bridge";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { isPastDecodeLimit, MAX_DECODE_PIXELS } from "../../../shared/decodeLimit";

export interface PreparedImage {
  bytes: Uint8Array;
  mediaType: string;
}

export const VISION_RESOLUTIONS = { fast: 768, balanced: 1024, quality: 1568 } as const;

/** The longest side for the stored `vision_image_resolution`; anything unknown is "fast". */
export function visionResolution(setting: string | null | undefined): number {
  return setting && Object.prototype.hasOwnProperty.call(VISION_RESOLUTIONS, setting)
    ? VISION_RESOLUTIONS[setting as keyof typeof VISION_RESOLUTIONS]
    : VISION_RESOLUTIONS.fast;
}

export function mediaTypeForPath(path: string): string {
  const ext = /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase();
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "webp") return "image/webp";
  return "image/png";
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const CROP_MARGIN = 24;

/**
 * The box of pixels that are not fully transparent, widened by a margin so the
 * model still sees the edge; null when nothing is opaque or the box would be
 * the whole image anyway.
 */
export function findOpaqueBox(image: { width: number; height: number; data: ArrayLike<number> }): Box | null {
  const { width, height, data } = image;
  const alpha = (x: number, y: number) => data[(y * width + x) * 4 + 3]!;
  const rowClear = (y: number) => {
    for (let x = 0; x < width; x++) if (alpha(x, y) !== 0) return false;
    return true;
  };
  const columnClear = (x: number, top: number, bottom: number) => {
    for (let y = top; y <= bottom; y++) if (alpha(x, y) !== 0) return false;
    return true;
  };
  let top = 0;
  while (top < height && rowClear(top)) top++;
  let bottom = height - 1;
  while (bottom >= top && rowClear(bottom)) bottom--;
  if (top > bottom) return null;
  let left = 0;
  while (left < width && columnClear(left, top, bottom)) left++;
  let right = width - 1;
  while (right >= left && columnClear(right, top, bottom)) right--;
  if (left > right) return null;
  const x0 = Math.max(0, left - CROP_MARGIN);
  const y0 = Math.max(0, top - CROP_MARGIN);
  const x1 = Math.min(width - 1, right + CROP_MARGIN);
  const y1 = Math.min(height - 1, bottom + CROP_MARGIN);
  if (x0 === 0 && y0 === 0 && x1 === width - 1 && y1 === height - 1) return null;
  return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}

/** The size to draw at: unchanged when it fits, else scaled so the longer side is the target. Never enlarged. */
export function fitWithin(width: number, height: number, longest: number): { width: number; height: number } {
  if (width <= longest && height <= longest) return { width, height };
  const scale = longest / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * Width and height as a JPEG, PNG or WebP file's header declares them (the
 * encoded size, before any EXIF turn); null when the header cannot be read.
 * No pixel is decoded.
 */
export function declaredPictureSize(bytes: Uint8Array): { width: number; height: number } | null {
  const b = bytes;
  const be16 = (i: number) => (b[i]! << 8) | b[i + 1]!;
  const be32 = (i: number) => ((b[i]! << 24) | (b[i + 1]! << 16) | (b[i + 2]! << 8) | b[i + 3]!) >>> 0;
  const le16 = (i: number) => b[i]! | (b[i + 1]! << 8);
  const le24 = (i: number) => b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16);
  const ascii = (i: number, n: number) => String.fromCharCode(...b.subarray(i, i + n));
  if (b.length >= 24 && b[0] === 0x89 && ascii(1, 3) === "PNG" && ascii(12, 4) === "IHDR") {
    return { width: be32(16), height: be32(20) };
  }
  if (b.length >= 30 && ascii(0, 4) === "RIFF" && ascii(8, 4) === "WEBP") {
    const kind = ascii(12, 4);
    if (kind === "VP8 ") return { width: le16(26) & 0x3fff, height: le16(28) & 0x3fff };
    if (kind === "VP8L") {
      const bits = (b[21]! | (b[22]! << 8) | (b[23]! << 16) | (b[24]! << 24)) >>> 0;
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (kind === "VP8X") return { width: le24(24) + 1, height: le24(27) + 1 };
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // Marker segments up to the first start of frame (SOF0..SOF15 but DHT, JPG, DAC).
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1]!;
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { width: be16(i + 7), height: be16(i + 5) };
      }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        i += 2;
        continue;
      }
      if (marker === 0xd9 || marker === 0xda) return null;
      i += 2 + be16(i + 2);
    }
  }
  return null;
}

type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;

function makeCanvas(width: number, height: number): AnyCanvas | null {
  if (typeof OffscreenCanvas === "function") return new OffscreenCanvas(width, height);
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(canvas: AnyCanvas): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null {
  try {
    return canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  } catch {
    return null;
  }
}

function release(canvas: AnyCanvas | null) {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}

async function encodeJpeg(canvas: AnyCanvas): Promise<Blob | null> {
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type: "image/jpeg", quality: 0.85 });
  return new Promise((resolve) => (canvas as HTMLCanvasElement).toBlob(resolve, "image/jpeg", 0.85));
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

function opaqueBoxOf(bitmap: ImageBitmap): Box | null {
  const canvas = makeCanvas(bitmap.width, bitmap.height);
  try {
    const context = canvas ? context2d(canvas) : null;
    if (!context) return null;
    context.drawImage(bitmap, 0, 0);
    return findOpaqueBox(context.getImageData(0, 0, bitmap.width, bitmap.height));
  } finally {
    release(canvas);
  }
}

export async function downscaleForVision(
  bytes: Uint8Array,
  mediaType: string,
  longest: number,
): Promise<PreparedImage> {
  const unchanged: PreparedImage = { bytes, mediaType };
  // Without a decoder in the page there is nothing to shrink with; the model gets the original.
  if (typeof createImageBitmap !== "function") return unchanged;
  // The decoder would reserve memory for every declared pixel before drawing
  // one: refuse what is past the limit, or what cannot be measured, first.
  const size = declaredPictureSize(bytes);
  if (!size) throw new Error("The image file is not a readable JPEG, PNG or WebP picture.");
  if (isPastDecodeLimit(size.width, size.height)) {
    throw new Error(
      `This picture is ${size.width} × ${size.height} pixels, more than the ${MAX_DECODE_PIXELS / 1_000_000} megapixels ` +
        "that can be analysed. Import a smaller copy of it to analyse it.",
    );
  }
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mediaType }), {
    imageOrientation: "from-image",
  });
  let canvas: AnyCanvas | null = null;
  try {
    const box =
      mediaType === "image/png" || mediaType === "image/webp"
        ? opaqueBoxOf(bitmap)
        : null;
    const source = box ?? { x: 0, y: 0, width: bitmap.width, height: bitmap.height };
    const size = fitWithin(source.width, source.height, longest);
    canvas = makeCanvas(size.width, size.height);
    const context = canvas ? context2d(canvas) : null;
    if (!canvas || !context) return unchanged;
    // Transparent areas would turn black in a JPEG.
    context.fillStyle = "#FFFFFF";
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(bitmap, source.x, source.y, source.width, source.height, 0, 0, size.width, size.height);
    const blob = await encodeJpeg(canvas);
    if (!blob || blob.size === 0) return unchanged;
    return { bytes: await blobBytes(blob), mediaType: "image/jpeg" };
  } finally {
    release(canvas);
    bitmap.close();
  }
}

/** The file's bytes through the file-access plug-in, whatever form the host answers them in. */
export async function readStoredImage(path: string): Promise<Uint8Array> {
  let answer: unknown;
  try {
    answer = await invoke<unknown>("plugin:fs|read_file", { path });
  } catch (error) {
    const detail = error instanceof Error ? error.message : String(error);
    throw new Error(`The image file could not be read: ${detail}`, { cause: error });
  }
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The image file could not be read: the host answered no bytes.");
}

async function readResolutionSetting(): Promise<string | null> {
  try {
    const result = await ipcCommands.getAppSetting("vision_image_resolution");
    return result.status === "ok" ? result.data : null;
  } catch {
    return null;
  }
}

export async function prepareVisionImage(imagePath: string): Promise<PreparedImage> {
  const bytes = await readStoredImage(imagePath);
  if (bytes.length === 0) throw new Error("The image file is empty. Re-import the image and try again.");
  const longest = visionResolution(await readResolutionSetting());
  return downscaleForVision(bytes, mediaTypeForPath(imagePath), longest);
}
