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

/** The text to show for a thrown value: its own text, or the fallback for internal failures. */
export function userFacingErrorText(
  value: unknown,
  fallback: string = GENERIC_ERROR_TEXT,
): string {
  const text = errorValueText(value);
  if (text === "" || hasInternalErrorPrefix(text)) return fallback;
  return text;
}
