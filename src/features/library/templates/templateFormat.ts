import { pluralText, type Dictionary } from "../../../shared/i18n";

function pad2(value: number): string {
  return String(value).padStart(2, "0");
}

/**
 * A stored stamp as a Date. Stamps without "T" are the back end's UTC
 * "YYYY-MM-DD HH:MM:SS"; anything else is parsed as given.
 */
export function parseStoredStamp(stamp: string): Date | null {
  const text = stamp.includes("T") ? stamp : `${stamp.replace(" ", "T")}Z`;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Local time as "YYYY-MM-DD HH:MM:SS"; a stamp that does not parse is shown as stored. */
export function formatLocalStamp(stamp: string): string {
  const date = parseStoredStamp(stamp);
  if (!date) return stamp;
  return (
    `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

/** Local time as "MM-DD HH:MM", for narrow cards. */
export function formatShortLocalStamp(stamp: string): string {
  const date = parseStoredStamp(stamp);
  if (!date) return stamp;
  return `${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** "3 tags · 1 variable": the counts shown on template cards, by the plural rules of the interface language. */
export function templateCountSummary(
  t: Dictionary,
  template: { tags: readonly unknown[]; variables: readonly unknown[] },
  locale: string,
): string {
  const texts = t.promptTemplates;
  const tags = pluralText(texts, "tags", template.tags.length, locale);
  if (template.variables.length === 0) return tags;
  return `${tags} · ${pluralText(texts, "variables", template.variables.length, locale)}`;
}
