// Every provider gets a small, upright, predictable picture: the stored image
// cut free of transparent borders, shrunk to the chosen resolution and sent
// as a JPEG on white.

import { invoke } from "../../../ipc/bridge";
import { ipcCommands } from "../../../ipc/bindings.generated";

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
