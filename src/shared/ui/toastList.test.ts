import { describe, expect, it } from "vitest";

import { MAX_VISIBLE_TOASTS, raiseToast, toastCountText, type Toast } from "./toastList";
import { noticeStripHeight } from "./usePublishedHeight";

function raiseAll(notices: Array<[string, Toast["variant"]]>): Toast[] {
  let list: Toast[] = [];
  notices.forEach(([message, variant], index) => {
    list = raiseToast(list, { id: `t${index}`, message, variant }).list;
  });
  return list;
}

describe("toast list", () => {
  it.each([
    ["one notice", [["Saved", "success"]], [["Saved", 1]]],
    [
      "the same notice three times",
      [
        ["Decompose complete", "info"],
        ["Decompose complete", "info"],
        ["Decompose complete", "info"],
      ],
      [["Decompose complete", 3]],
    ],
    [
      "repeats among others keep their place",
      [
        ["Decompose complete", "info"],
        ["Import failed: disk full", "error"],
        ["Decompose complete", "info"],
      ],
      [
        ["Decompose complete", 2],
        ["Import failed: disk full", 1],
      ],
    ],
    [
      "the same text in another variant is another notice",
      [
        ["Copied", "success"],
        ["Copied", "info"],
      ],
      [
        ["Copied", 1],
        ["Copied", 1],
      ],
    ],
  ] as const)("%s", (_name, notices, expected) => {
    const list = raiseAll(notices.map(([m, v]) => [m, v]));
    expect(list.map((toast) => [toast.message, toast.count])).toEqual(expected);
  });

  it("answers the shown toast's id, so its timer can restart", () => {
    const first = raiseToast([], { id: "a", message: "Done", variant: "info" });
    expect(first.shownId).toBe("a");
    const again = raiseToast(first.list, { id: "b", message: "Done", variant: "info" });
    expect(again.shownId).toBe("a");
    expect(again.list).toHaveLength(1);
  });

  it("keeps the newest few distinct notices and names the ones it let go", () => {
    let list: Toast[] = [];
    const dropped: string[] = [];
    for (let index = 0; index < 15; index += 1) {
      const raised = raiseToast(list, { id: `t${index}`, message: `photo-${index}.jpg could not be imported`, variant: "error" });
      list = raised.list;
      dropped.push(...raised.droppedIds);
    }
    expect(list.map((toast) => toast.id)).toEqual(["t11", "t12", "t13", "t14"]);
    expect(list).toHaveLength(MAX_VISIBLE_TOASTS);
    expect(dropped).toEqual(Array.from({ length: 11 }, (_, index) => `t${index}`));
    // A repeat of a shown one still counts on it and lets nothing go.
    const again = raiseToast(list, { id: "x", message: "photo-12.jpg could not be imported", variant: "error" });
    expect(again.droppedIds).toEqual([]);
    expect(again.list.map((toast) => [toast.id, toast.count])).toEqual([
      ["t11", 1],
      ["t12", 2],
      ["t13", 1],
      ["t14", 1],
    ]);
  });

  it.each([
    [1, ""],
    [2, "×2"],
    [12, "×12"],
  ])("count %i reads %o", (count, text) => {
    expect(toastCountText(count)).toBe(text);
  });
});

describe("notice strip", () => {
  it.each([
    // A column 48 px above the window's bottom, no dock: its whole reach plus the margin.
    [48, 40, 0, 96],
    // Above a bottom dock of 240 px, 12 px clear of it.
    [252, 40, 240, 60],
    // A column not drawn takes nothing.
    [48, 0, 0, 0],
    // A column pushed onto the dock by the height cap takes only what rises above the dock.
    [210, 40, 240, 18],
  ])("bottom %i, height %i, dock %i: %i px", (bottom, height, dock, expected) => {
    expect(noticeStripHeight(bottom, height, dock)).toBe(expected);
  });
});
