// The largest picture the page ever decodes. A file of a few hundred bytes can
// declare billions of pixels, and the browser would reserve memory for all of
// them; so the decision is made from width x height, never from file size.
// The host's thumbnailer keeps the same figure (kMaxImagePixels), so a picture
// past it has no thumbnail either.

export const MAX_DECODE_PIXELS = 120_000_000;

/** True when both sides are known and their product passes the limit. */
export function isPastDecodeLimit(width: number | null | undefined, height: number | null | undefined): boolean {
  return typeof width === "number" && typeof height === "number" && width * height > MAX_DECODE_PIXELS;
}

/** "(20000 × 20000 px)": the size a placeholder shows instead of the picture. */
export function pixelSizeText(width: number, height: number): string {
  return `(${width} × ${height} px)`;
}
