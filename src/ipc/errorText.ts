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

// How the back end's internal failures say, in plain words, that the disk
// failed, is read-only or the account's quota is used up, or that earlier
// changes never reached the disk: those texts say what to do and are shown.
const DISK_FAULT_MARKERS = [
  "the disk quota of your user account is used up",
  "the disk that holds the library is read-only",
  "the disk could not be read or written",
  "could not be written to the disk",
  "the library file is damaged",
] as const;

/**
 * The text for an internal failure the back end told in plain words (a
 * failing, read-only or over-quota disk): the words after the layer's
 * prefix, as a sentence; null for any other text.
 */
export function diskFaultText(text: string): string | null {
  const prefix = INTERNAL_ERROR_PREFIXES.find((p) => text.startsWith(p));
  if (prefix === undefined || !DISK_FAULT_MARKERS.some((marker) => text.includes(marker))) return null;
  const words = text.slice(prefix.length).trim();
  const sentence = words.charAt(0).toUpperCase() + words.slice(1);
  return /[.!?]$/.test(sentence) ? sentence : `${sentence}.`;
}

/** The text to show for a thrown value: its own text, or the fallback for internal failures. */
export function userFacingErrorText(
  value: unknown,
  fallback: string = GENERIC_ERROR_TEXT,
): string {
  const text = errorValueText(value);
  if (text === "") return fallback;
  if (hasInternalErrorPrefix(text)) return diskFullText(text) ?? diskFaultText(text) ?? fallback;
  return text;
}

/**
 * The failure's own message, for the places that show it whatever it is (a
 * full or failing disk in plain words, any other text as it stands), or the
 * fallback when the failure carries no message at all.
 */
export function failureMessageText(value: unknown, fallback: string): string {
  const text = value instanceof Error ? value.message : typeof value === "string" ? value : "";
  if (text.trim() === "") return fallback;
  return diskFullText(text) ?? diskFaultText(text) ?? text;
}
