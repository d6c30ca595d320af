// How a failure is shown to the user. Texts of the back end's internal
// failures say nothing useful to a user, so they get a generic sentence;
// every other text (not found, invalid input, the host's refusals, ...) is
// written for the user and shown as it stands.

export const GENERIC_ERROR_TEXT = "Something went wrong. Please try again.";

export const INTERNAL_ERROR_PREFIXES = [
  "database error:",
  "database pool error:",
  "migration error:",
  "io error:",
  "invalid path:",
  "secure storage error:",
  "background task error:",
] as const;

/** True when the text begins (case-sensitively) with an internal error prefix. */
export function hasInternalErrorPrefix(text: string): boolean {
  return INTERNAL_ERROR_PREFIXES.some((prefix) => text.startsWith(prefix));
}

function errorValueText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain text form
  }
  return String(value);
}

export const DISK_FULL_TEXT = "The disk is full (no space left on the device).";
const DISK_FULL_ADVICE = "Free some space on it and try again.";

// How the back end's internal failures say that the disk is full: SQLite's
// text, and the operating system's for ENOSPC (28) and EDQUOT (122).
const DISK_FULL_MARKERS = [
  "database or disk is full",
  "No space left on device",
  "Disk quota exceeded",
] as const;

/**
 * The text for an internal failure caused by a full disk, with what the back
 * end said was needed (the part after "needs"), or null for any other text.
 */
export function diskFullText(text: string): string | null {
  if (!hasInternalErrorPrefix(text) || !DISK_FULL_MARKERS.some((marker) => text.includes(marker))) return null;
  const needed = /needs ([^;]+)$/.exec(text);
  const detail = needed ? ` This needs ${needed[1].trim().replace(/\.$/, "")}.` : "";
  return `${DISK_FULL_TEXT}${detail} ${DISK_FULL_ADVICE}`;
}

/** The text to show for a thrown value: its own text, or the fallback for internal failures. */
export function userFacingErrorText(
  value: unknown,
  fallback: string = GENERIC_ERROR_TEXT,
): string {
  const text = errorValueText(value);
  if (text === "") return fallback;
  if (hasInternalErrorPrefix(text)) return diskFullText(text) ?? fallback;
  return text;
}
