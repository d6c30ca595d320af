import { describe, expect, it } from "vitest";
import { aspectRatioOf, buildRowIndex, computeVisibleWindow, fitRowHeight, layoutJustifiedRows } from "./layout";

const squares = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i, ratio: 1 }));

describe("layoutJustifiedRows", () => {
  it("closes a row once it reaches the width and fills it to the pixel", () => {
    const rows = layoutJustifiedRows(squares(5), (s) => s.ratio, 1001, 300);
    expect(rows.map((r) => r.imageHeightPx)).toEqual([241, 300]);
    expect(rows[0]!.items.map((i) => i.widthPx)).toEqual([241, 241, 241, 242]);
    expect(rows[1]!.items.map((i) => i.widthPx)).toEqual([300]);
  });

  it("lets one wide image close its row alone", () => {
    const rows = layoutJustifiedRows([{ ratio: 10 }], (s) => s.ratio, 1000, 300);
    expect(rows).toEqual([{ items: [{ item: { ratio: 10 }, widthPx: 1000 }], imageHeightPx: 100 }]);
  });

  it.each([
    ["no items", [], 1000],
    ["no width", [{ ratio: 1 }], 0],
  ])("%s gives no rows", (_name, items, width) => {
    expect(layoutJustifiedRows(items, (s: { ratio: number }) => s.ratio, width, 300)).toEqual([]);
  });

  it.each<[string, number | null, number | null, number]>([
    ["both known", 1600, 900, 1600 / 900],
    ["missing height", 1600, null, 1],
    ["zero width", 0, 900, 1],
    ["negative", -4, 3, 1],
  ])("aspect ratio, %s", (_name, w, h, ratio) => {
    expect(aspectRatioOf(w, h)).toBeCloseTo(ratio);
  });
});

describe("buildRowIndex", () => {
  it("adds row height, chrome and gap per row", () => {
    const index = buildRowIndex(
      [
        { items: [1, 2], imageHeightPx: 100 },
        { items: [3], imageHeightPx: 50 },
      ],
      32,
    );
    expect(index).toEqual({ rowCount: 2, tops: [0, 144, 238], itemStarts: [0, 2, 3], totalHeightPx: 238 });
  });
});

describe("computeVisibleWindow", () => {
  // 1000 rows, 100 px apart, 5 items each.
  const rows = Array.from({ length: 1000 }, () => ({ items: [1, 2, 3, 4, 5], imageHeightPx: 88 }));
  const index = buildRowIndex(rows, 0);

  it("renders an empty window without rows", () => {
    expect(computeVisibleWindow(buildRowIndex([], 0), 0, 500)).toEqual({
      startRow: 0,
      endRow: 0,
      topSpacerPx: 0,
      bottomSpacerPx: 0,
    });
  });

  it("keeps at most 80 items, trimming overscan evenly and never the visible rows", () => {
    const w = computeVisibleWindow(index, 50_000, 500);
    const count = index.itemStarts[w.endRow]! - index.itemStarts[w.startRow]!;
    expect(count).toBeLessThanOrEqual(80);
    expect(w.startRow).toBeLessThanOrEqual(500);
    expect(w.endRow).toBeGreaterThan(505);
    expect(w.topSpacerPx).toBe(index.tops[w.startRow]);
    expect(w.bottomSpacerPx).toBe(index.totalHeightPx - index.tops[w.endRow]!);
  });

  it("renders every visible row even when they alone hold more than the limit", () => {
    const w = computeVisibleWindow(index, 0, 3000);
    expect(w.startRow).toBe(0);
    expect(w.endRow).toBe(31);
  });

  it("uses the overscan fully when the limit allows", () => {
    const w = computeVisibleWindow(index, 1000, 100, { maxItems: 10_000 });
    expect([w.startRow, w.endRow]).toEqual([8, 14]);
  });
});

describe("row height fitted to the scrolling area", () => {
  it.each([
    // Room for two rows at the chosen height: kept.
    [300, 800, 32, 300],
    // A low area: lowered so two rows with their captions, the gap and the padding fit.
    [300, 512, 32, 202],
    [220, 300, 0, 128],
    // Never below the floor, and unmeasured areas keep the chosen height.
    [300, 200, 32, 96],
    [300, 0, 32, 300],
  ])("target %i in a %i px area with %i px captions gives %i", (target, area, chrome, expected) => {
    const fitted = fitRowHeight(target, area, chrome);
    expect(fitted).toBe(expected);
    if (fitted > 96 && area > 0) expect(2 * (fitted + chrome) + 12 + 32).toBeLessThanOrEqual(area);
  });

  it.each([
    // 800×600 with the basket folded to its bar: a whole row and a third of the next below the head.
    [300, 508, 32, 145],
    // 1024×768 (a little lower than two rows of the area ask) and 1366×768 (the chosen height).
    [300, 676, 32, 271],
    [300, 728, 32, 300],
    // Never below the floor.
    [300, 360, 32, 96],
  ])("in a short window, target %i in a %i px area with %i px captions gives %i", (target, area, chrome, expected) => {
    const fitted = fitRowHeight(target, area, chrome, 12, true);
    expect(fitted).toBe(expected);
    if (fitted > 96) expect(260 + (fitted + chrome) * (4 / 3) + 12).toBeLessThanOrEqual(area + 1);
  });

  it("keeps the height of a taller window as it was", () => {
    for (const area of [512, 760, 1040]) expect(fitRowHeight(300, area, 32, 12, false)).toBe(fitRowHeight(300, area, 32));
  });
});
