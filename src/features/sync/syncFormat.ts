// How the sync page writes sizes, durations and times in the interface language.

const SIZE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;

export function formatSize(bytes: number, locale: string): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return new Intl.NumberFormat(locale, {
    style: "unit",
    unit: SIZE_UNITS[unit],
    unitDisplay: "short",
    maximumFractionDigits: unit === 0 ? 0 : 1,
  }).format(value);
}

function longUnit(value: number, unit: "second" | "minute" | "hour", locale: string): string {
  return new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long" }).format(value);
}

/** An estimate: at least a second, rounded up; minutes from a minute, hours and minutes from an hour. */
export function formatDuration(seconds: number, locale: string): string {
  const whole = Math.max(1, Math.ceil(Number.isFinite(seconds) ? seconds : 1));
  if (whole < 60) return longUnit(whole, "second", locale);
  const minutes = Math.ceil(whole / 60);
  if (minutes < 60) return longUnit(minutes, "minute", locale);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const hourText = longUnit(hours, "hour", locale);
  return rest === 0 ? hourText : `${hourText} ${longUnit(rest, "minute", locale)}`;
}

/** How long ago, in the locale's words: "now" under 45 seconds. */
export function formatRelativeTime(thenMs: number, nowMs: number, locale: string): string {
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  const seconds = (nowMs - thenMs) / 1000;
  if (seconds < 45) return format.format(0, "second");
  const minutes = seconds / 60;
  if (minutes < 60) return format.format(-Math.max(1, Math.round(minutes)), "minute");
  const hours = minutes / 60;
  if (hours < 24) return format.format(-Math.round(hours), "hour");
  const days = hours / 24;
  if (days < 30) return format.format(-Math.round(days), "day");
  if (days < 365) return format.format(-Math.round(days / 30), "month");
  return format.format(-Math.round(days / 365), "year");
}

/** A stored "YYYY-MM-DD HH:MM:SS" is UTC; any other text is parsed as it is. */
export function parseStoredTime(text: string): number {
  const match = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(text);
  if (match) return Date.parse(`${match[1]}-${match[2]}-${match[3]}T${match[4]}:${match[5]}:${match[6]}Z`);
  return Date.parse(text);
}

/** Local "YYYY-MM-DD HH:MM". */
export function formatLocalStamp(ms: number): string {
  const date = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** The percent a progress bar shows: rounded down, and never 100 before the run has ended. */
export function shownPercent(percent: number): number {
  return Math.min(99, Math.max(0, Math.floor(percent)));
}

/** The used share from which the storage bar warns. */
export const STORAGE_WARNING_SHARE = 0.9;
