import { describe, expect, it } from "vitest";
import type { TagTranslationStatusRow } from "../../../ipc/bindings.generated";
import { backgroundStatusView, batchPreview } from "./backgroundStatusView";
import {
  PENDING_OVERLAY,
  displayRows,
  lastPage,
  pruneConfirmedOverlays,
  savedOverlay,
  type RowOverlay,
} from "./statusListModel";

const row = (tagKey: string, extra: Partial<TagTranslationStatusRow> = {}): TagTranslationStatusRow => ({
  tagKey,
  tagEn: tagKey,
  translatedText: null,
  source: null,
  status: "pending",
  previousText: null,
  ...extra,
});

describe("overlays", () => {
  const manual: RowOverlay = { translatedText: "빨강", source: "manual", status: "completed", previousText: "적색" };

  it.each([
    ["a pending overlay by a row that is no longer manual", PENDING_OVERLAY, row("red"), true],
    ["a pending overlay not by a row still manual", PENDING_OVERLAY, row("red", { source: "manual", translatedText: "x", status: "completed" }), false],
    ["a saved overlay by the same text and source", manual, row("red", { source: "manual", translatedText: "빨강", status: "completed" }), true],
    ["a saved overlay not by another text", manual, row("red", { source: "manual", translatedText: "적색", status: "completed" }), false],
  ])("confirms %s", (_name, overlay, answerRow, confirmed) => {
    const pruned = pruneConfirmedOverlays(new Map([["red", overlay]]), [answerRow]);
    expect(pruned.has("red")).toBe(!confirmed);
  });

  it.each([
    ["a translated row", row("a", { status: "completed", source: "local_llm", translatedText: "ㄱ" }), "ㄱ"],
    ["a manual row keeps its own previous text", row("a", { status: "completed", source: "manual", translatedText: "ㄴ", previousText: "ㄱ" }), "ㄱ"],
    ["an untranslated row", row("a"), null],
  ])("a save over %s remembers %j", (_name, displayed, previous) => {
    expect(savedOverlay(displayed, "  새 번역 ")).toEqual({
      translatedText: "새 번역",
      source: "manual",
      status: "completed",
      previousText: previous,
    });
  });
});

describe("displayRows", () => {
  it("keeps the frozen order, falls back to remembered rows and hides new rows", () => {
    const remembered = new Map([["b", row("b", { translatedText: "old", status: "completed", source: "cloud" })]]);
    const rows = displayRows(
      [row("c"), row("a")],
      new Map([["a", PENDING_OVERLAY]]),
      ["a", "b", "gone"],
      remembered,
    );
    expect(rows.map((r) => r.tagKey)).toEqual(["a", "b"]);
    expect(rows[1]!.translatedText).toBe("old");
  });

  it("follows the answer's order without a frozen order", () => {
    expect(displayRows([row("z"), row("y")], new Map(), null, new Map()).map((r) => r.tagKey)).toEqual(["z", "y"]);
  });
});

describe("paging and status view", () => {
  it.each([
    [0, 0],
    [50, 0],
    [51, 1],
    [120, 2],
  ])("total %i has last page %i", (total, last) => {
    expect(lastPage(total)).toBe(last);
  });

  const state = { status: "running" as const, completedCount: 0, pendingCount: 0, failedCount: 0, progressPercent: 0 };

  it.each([
    [{ ...state }, true, { kind: "running", done: 0, total: 0, percent: 0, failed: 0 }],
    [{ ...state, status: "idle" as const }, true, { kind: "waiting_for_model", done: 0, total: 0, percent: 0, failed: 0 }],
    [{ ...state, status: "completed" as const, completedCount: 3, progressPercent: 99.9 }, true, { kind: "completed", done: 3, total: 3, percent: 100, failed: 0 }],
    [{ ...state, completedCount: 2, pendingCount: 5, failedCount: 1, progressPercent: 28.5 }, false, { kind: "hidden", done: 2, total: 7, percent: 28.5, failed: 1 }],
  ])("%j with toggle %s", (input, toggleOn, expected) => {
    expect(backgroundStatusView(input, toggleOn)).toEqual(expected);
  });

  it.each([
    [["a", "b", "c", "d", "e"], "a, b, c, …"],
    [["a", "b", "c"], "a, b, c"],
    [["a"], "a"],
  ])("previews batch %j", (keys, expected) => {
    expect(batchPreview(keys)).toBe(expected);
  });
});
