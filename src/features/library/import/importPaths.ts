export const ACCEPTED_IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp"] as const;
export const ACCEPTED_EXTENSIONS_TEXT = "PNG, JPG, JPEG, WEBP";

/** The last segment of a path, split on slashes and backslashes. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

/** The lower-cased text after the name's last dot; empty for a name without one. */
export function fileExtensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isAcceptedImagePath(path: string): boolean {
  return (ACCEPTED_IMAGE_EXTENSIONS as readonly string[]).includes(fileExtensionOf(path));
}

export function unsupportedFormatMessage(path: string): string {
  return `Unsupported format: .${fileExtensionOf(path)} (Allowed: ${ACCEPTED_EXTENSIONS_TEXT})`;
}

/** What the placeholder card shows: the file name, or the whole path when that is empty. */
export function placeholderName(path: string): string {
  return fileNameOf(path) || path;
}
