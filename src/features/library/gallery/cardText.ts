// Texts of an image card that depend on its data.

export const PREVIEW_SIZE_LIMIT_BYTES = 15 * 1024 * 1024;

/** "YYYY-MM-DD HH:MM:SS" is UTC; anything the Date parser cannot read gives null. */
export function parseCreatedAt(text: string | null | undefined): Date | null {
  if (!text) return null;
  const iso = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text) ? `${text.replace(" ", "T")}Z` : text;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

const CARD_DATE_OPTIONS: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
// Making a formatter is far dearer than using one, and a gallery formats a
// date per card on every render.
const cardDateFormats = new Map<string, Intl.DateTimeFormat>();

function cardDateFormat(locale: string | undefined): Intl.DateTimeFormat {
  const key = locale ?? "";
  let format = cardDateFormats.get(key);
  if (format === undefined) {
    try {
      format = new Intl.DateTimeFormat(locale, CARD_DATE_OPTIONS);
    } catch {
      format = new Intl.DateTimeFormat(undefined, CARD_DATE_OPTIONS);
    }
    cardDateFormats.set(key, format);
  }
  return format;
}

export function formatCardDate(text: string | null | undefined, locale?: string): string {
  const date = parseCreatedAt(text);
  if (!date) return "";
  return cardDateFormat(locale).format(date);
}

export function tagCountText(count: number): string {
  if (count === 0) return "no tags yet";
  return `${count} tag${count === 1 ? "" : "s"}`;
}

export function megabytesText(bytes: number): string {
  return `(${(bytes / 1_048_576).toFixed(1)} MB)`;
}

/** Whether the original is too large to load into a gallery card. */
export function isTooLargeForPreview(fileSizeBytes: number | null | undefined): boolean {
  return typeof fileSizeBytes === "number" && fileSizeBytes > PREVIEW_SIZE_LIMIT_BYTES;
}
