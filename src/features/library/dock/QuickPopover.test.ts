import { describe, expect, it } from "vitest";
import { recentTemplates } from "./LoadTemplatePopover";
import { placePopover } from "./QuickPopover";

describe("popover placement", () => {
  it.each([
    ["below the anchor", { left: 100, bottom: 50 }, { top: 56, left: 100, maxHeight: 736 }],
    ["kept off the right edge", { left: 900, bottom: 50 }, { top: 56, left: 692, maxHeight: 736 }],
    ["kept off the left edge", { left: 2, bottom: 50 }, { top: 56, left: 8, maxHeight: 736 }],
    ["never shorter than 160", { left: 100, bottom: 750 }, { top: 756, left: 100, maxHeight: 160 }],
  ])("%s", (_label, anchor, expected) => {
    expect(placePopover(anchor, { width: 1000, height: 800 })).toEqual(expected);
  });
});

it("lists at most six templates, latest update first, then latest creation", () => {
  const template = (id: string, updatedAt: string, createdAt: string) =>
    ({ id, updatedAt, createdAt }) as Parameters<typeof recentTemplates>[0][number];
  const list = [
    template("a", "2026-01-01 00:00:00", "2025-01-01 00:00:00"),
    template("b", "2026-03-01 00:00:00", "2025-01-01 00:00:00"),
    template("c", "2026-01-01 00:00:00", "2025-06-01 00:00:00"),
    ...["d", "e", "f", "g"].map((id) => template(id, "2025-01-01 00:00:00", "2024-01-01 00:00:00")),
  ];
  expect(recentTemplates(list).map((t) => t.id)).toEqual(["b", "c", "a", "d", "e", "f"]);
});
