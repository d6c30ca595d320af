// Justified rows and the virtual window over them. Pure functions, so the
// gallery recomputes the layout only when its inputs change and a scroll only
// moves the window.

export const GALLERY_GAP_PX = 12;

/** The main area's padding above and below the content, which rows cannot use. */
const MAIN_PADDING_PX = 16;
/** Rows never shrink below this to fit two into a low window. */
export const MIN_FITTED_ROW_HEIGHT_PX = 96;

/**
 * What lies above the cards of a page in a short window (see
 * `SHORT_WINDOW_HEIGHT`): the page's title and caption, the filter panel
 * folded to its line and the density toggle, at the narrowest window.
 */
export const SHORT_WINDOW_HEAD_PX = 260;

/**
 * The row height to aim for: the chosen one, lowered where the scrolling area
 * is too low to show two whole rows of cards at once (a small window, a
 * bottom-docked panel), so a low window still shows more than one row. In a
 * short window it is lowered further where needed so that, at first sight
 * below the page's head, a whole row and the top third of the next one show.
 */
export function fitRowHeight(
  targetRowHeight: number,
  viewportHeight: number,
  chromeHeight: number,
  gap: number = GALLERY_GAP_PX,
  shortWindow = false,
): number {
  if (!(viewportHeight > 0)) return targetRowHeight;
  const twoRows = Math.floor((viewportHeight - 2 * MAIN_PADDING_PX - gap) / 2) - chromeHeight;
  const firstSight = shortWindow
    ? Math.floor(((viewportHeight - SHORT_WINDOW_HEAD_PX - gap) * 3) / 4) - chromeHeight
    : targetRowHeight;
  return Math.max(MIN_FITTED_ROW_HEIGHT_PX, Math.min(targetRowHeight, twoRows, firstSight));
}

export interface LaidOutItem<T> {
  item: T;
  widthPx: number;
}

export interface JustifiedRow<T> {
  items: LaidOutItem<T>[];
  imageHeightPx: number;
}

/** Halves round upwards everywhere in this layout. */
function px(value: number): number {
  return Math.floor(value + 0.5);
}

/** Width over height when both are positive numbers, else a square. */
export function aspectRatioOf(width: number | null | undefined, height: number | null | undefined): number {
  if (typeof width !== "number" || typeof height !== "number") return 1;
  if (!(width > 0) || !(height > 0) || !Number.isFinite(width) || !Number.isFinite(height)) return 1;
  return width / height;
}

function safeRatio(ratio: number): number {
  return Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

/**
 * Fills rows until they would reach the width at the target height, then
 * scales each closed row to fill the width exactly. The last row keeps the
 * target height so a few leftover images are not blown up.
 */
export function layoutJustifiedRows<T>(
  items: readonly T[],
  getAspectRatio: (item: T) => number,
  containerWidth: number,
  targetRowHeight: number,
  gap: number = GALLERY_GAP_PX,
): JustifiedRow<T>[] {
  if (items.length === 0 || !(containerWidth > 0)) return [];
  const rows: JustifiedRow<T>[] = [];
  let current: { item: T; ratio: number }[] = [];
  let sum = 0;

  for (const item of items) {
    const ratio = safeRatio(getAspectRatio(item));
    current.push({ item, ratio });
    sum += ratio;
    const n = current.length;
    if (sum * targetRowHeight + gap * (n - 1) >= containerWidth) {
      const free = containerWidth - gap * (n - 1);
      const height = free / sum;
      const laidOut = current.map(({ item: it, ratio: r }) => ({ item: it, widthPx: px(height * r) }));
      const used = laidOut.reduce((total, entry) => total + entry.widthPx, 0);
      laidOut[laidOut.length - 1]!.widthPx += px(free) - used;
      rows.push({ items: laidOut, imageHeightPx: px(height) });
      current = [];
      sum = 0;
    }
  }
  if (current.length > 0) {
    rows.push({
      items: current.map(({ item, ratio }) => ({ item, widthPx: px(targetRowHeight * ratio) })),
      imageHeightPx: px(targetRowHeight),
    });
  }
  return rows;
}

export interface RowIndex {
  rowCount: number;
  /** rowCount + 1 offsets; the first is 0, the last the total height. */
  tops: number[];
  /** rowCount + 1 cumulative item counts. */
  itemStarts: number[];
  totalHeightPx: number;
}

export function buildRowIndex(
  rows: readonly { items: readonly unknown[]; imageHeightPx: number }[],
  chromeHeightPx: number,
  gap: number = GALLERY_GAP_PX,
): RowIndex {
  const tops = [0];
  const itemStarts = [0];
  for (const row of rows) {
    tops.push(tops[tops.length - 1]! + row.imageHeightPx + chromeHeightPx + gap);
    itemStarts.push(itemStarts[itemStarts.length - 1]! + row.items.length);
  }
  return { rowCount: rows.length, tops, itemStarts, totalHeightPx: tops[tops.length - 1]! };
}

export interface VisibleWindow {
  startRow: number;
  /** Exclusive. */
  endRow: number;
  topSpacerPx: number;
  bottomSpacerPx: number;
}

export interface WindowOptions {
  overscanScreens?: number;
  maxItems?: number;
}

export const EMPTY_WINDOW: VisibleWindow = { startRow: 0, endRow: 0, topSpacerPx: 0, bottomSpacerPx: 0 };

/** The last row whose top is at or above y; row 0 above every row. */
function rowAt(index: RowIndex, y: number): number {
  let lo = 0;
  let hi = index.rowCount - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (index.tops[mid]! <= y) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/**
 * The rows to render for a viewport at `top` (relative to the gallery) of
 * `height`: the visible rows plus overscan, with overscan rows trimmed until
 * at most `maxItems` items remain. Visible rows are never trimmed.
 */
export function computeVisibleWindow(
  index: RowIndex,
  top: number,
  height: number,
  { overscanScreens = 2, maxItems = 80 }: WindowOptions = {},
): VisibleWindow {
  if (index.rowCount === 0) return EMPTY_WINDOW;
  const firstVisible = rowAt(index, top);
  const lastVisible = rowAt(index, top + height);
  const overscan = Math.max(0, overscanScreens * height);
  let start = Math.min(rowAt(index, top - overscan), firstVisible);
  let last = Math.max(rowAt(index, top + height + overscan), lastVisible);

  const itemsIn = (s: number, l: number) => index.itemStarts[l + 1]! - index.itemStarts[s]!;
  while (itemsIn(start, last) > maxItems) {
    const topExtra = firstVisible - start;
    const bottomExtra = last - lastVisible;
    if (topExtra <= 0 && bottomExtra <= 0) break;
    if (topExtra > 0 && (topExtra >= bottomExtra || bottomExtra <= 0)) start += 1;
    else last -= 1;
  }

  const endRow = Math.min(last + 1, index.rowCount);
  const startRow = Math.min(start, endRow);
  return {
    startRow,
    endRow,
    topSpacerPx: index.tops[startRow]!,
    bottomSpacerPx: index.totalHeightPx - index.tops[endRow]!,
  };
}
