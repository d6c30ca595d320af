import type { TagInsightsExportRow } from "../../../ipc/bindings.generated";

const FORMULA_LEADS = new Set(["=", "+", "-", "@", "\t", "\r"]);

/**
 * One CSV cell. Cells a spreadsheet would read as a formula get an apostrophe
 * in front, so opening an export never runs anything; then the usual quoting.
 */
export function escapeCsvCell(text: string): string {
  let cell = text;
  if (cell.length > 0 && FORMULA_LEADS.has(cell[0]!)) cell = `'${cell}`;
  if (/[",\r\n]/.test(cell)) cell = `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

export const TAG_INSIGHTS_CSV_HEADER = [
  "Tag Name",
  "Category",
  "Count",
  "Associated Personas",
  "First Seen (UTC)",
  "Last Seen (UTC)",
] as const;

/**
 * The CSV text of a tag insights export: a byte-order mark (so spreadsheet
 * programs read it as UTF-8), CRLF line ends and a final CRLF. No rows → "".
 */
export function buildTagInsightsCsv(
  rows: readonly TagInsightsExportRow[],
  categoryLabel: (category: string) => string,
): string {
  if (rows.length === 0) return "";
  const lines = [TAG_INSIGHTS_CSV_HEADER.map(escapeCsvCell).join(",")];
  for (const row of rows) {
    const cells = [
      row.tagEn,
      categoryLabel(row.category),
      String(row.count),
      row.personaNames.join("; "),
      row.firstSeen,
      row.lastSeen,
    ];
    lines.push(cells.map(escapeCsvCell).join(","));
  }
  return `\uFEFF${lines.join("\r\n")}\r\n`;
}
