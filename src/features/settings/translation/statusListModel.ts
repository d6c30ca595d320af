// The translations-by-tag list keeps the user's last action on a row laid
// over the server's row until the server shows the same thing, and holds the
// rows in place after an action so that an edited row does not jump away.
import type { TagTranslationStatusRow } from "../../../ipc/bindings.generated";

export const TAG_STATUS_PAGE_SIZE = 50;

export interface RowOverlay {
  translatedText: string | null;
  source: string | null;
  status: string;
  previousText: string | null;
}

export type Overlays = ReadonlyMap<string, RowOverlay>;

function withOverlay(row: TagTranslationStatusRow, overlay: RowOverlay | undefined): TagTranslationStatusRow {
  return overlay ? { ...row, ...overlay } : row;
}

/** Whether the server's row now shows what the overlay promised. */
export function overlayConfirmed(overlay: RowOverlay, row: TagTranslationStatusRow): boolean {
  if (overlay.status === "pending") return row.source !== "manual";
  return row.source === overlay.source && row.translatedText === overlay.translatedText;
}

/** The overlays that the answer has not confirmed yet. */
export function pruneConfirmedOverlays(overlays: Overlays, rows: readonly TagTranslationStatusRow[]): Overlays {
  if (overlays.size === 0) return overlays;
  const next = new Map(overlays);
  let changed = false;
  for (const row of rows) {
    const overlay = next.get(row.tagKey);
    if (overlay && overlayConfirmed(overlay, row)) {
      next.delete(row.tagKey);
      changed = true;
    }
  }
  return changed ? next : overlays;
}

/** The rows to show: the answer's order, or the frozen order once an action happened. */
export function displayRows(
  answer: readonly TagTranslationStatusRow[],
  overlays: Overlays,
  frozen: readonly string[] | null,
  remembered: ReadonlyMap<string, TagTranslationStatusRow>,
): TagTranslationStatusRow[] {
  if (frozen === null) return answer.map((row) => withOverlay(row, overlays.get(row.tagKey)));
  const byKey = new Map(answer.map((row) => [row.tagKey, row]));
  const rows: TagTranslationStatusRow[] = [];
  for (const key of frozen) {
    const row = byKey.get(key) ?? remembered.get(key);
    if (row) rows.push(withOverlay(row, overlays.get(key)));
  }
  return rows;
}

/** The overlay of a manual save over a (displayed) row. */
export function savedOverlay(row: TagTranslationStatusRow, text: string): RowOverlay {
  const previousText =
    row.source === "manual" ? row.previousText : row.status === "completed" ? row.translatedText : null;
  return { translatedText: text.trim(), source: "manual", status: "completed", previousText: previousText ?? null };
}

export const PENDING_OVERLAY: RowOverlay = {
  translatedText: null,
  source: null,
  status: "pending",
  previousText: null,
};

/** The last page index for a total (0 when there is nothing). */
export function lastPage(total: number): number {
  return Math.max(1, Math.ceil(total / TAG_STATUS_PAGE_SIZE)) - 1;
}
