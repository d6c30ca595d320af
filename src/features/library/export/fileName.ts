export type ExportName = "templates" | "tag-insights";

function pad2(value: number): string {
  return String(value).padStart(2, "0");
}

/** The local calendar date as YYYYMMDD (the user's day, not UTC's). */
export function localDateStamp(moment: Date): string {
  return `${moment.getFullYear()}${pad2(moment.getMonth() + 1)}${pad2(moment.getDate())}`;
}

/** The name offered in the save dialog, e.g. "corvana-templates-20260314.json". */
export function exportFileName(exportName: ExportName, extension: "json" | "csv", moment: Date): string {
  return `corvana-${exportName}-${localDateStamp(moment)}.${extension}`;
}
