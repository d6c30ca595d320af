import { describe, expect, it } from "vitest";

import type { TagCatalogEntry } from "../../../ipc/bindings.generated";
import {
  effectiveInsightsFilter,
  filterCatalog,
  groupCatalog,
  initialCollapsed,
  nextSelection,
  nextShownCount,
  showMoreInfo,
  shownCount,
  statusText,
} from "./insightsLogic";

function entry(tagEn: string, category: string, count = 2): TagCatalogEntry {
  return { tagKey: tagEn.toLowerCase(), tagEn, category, count };
}

describe("paging a group", () => {
  it("shows 50, then 100, then all 120 of a group", () => {
    const size = 120;
    let shown = shownCount(size, 0);
    expect([shown, showMoreInfo(size, shown)]).toEqual([50, { count: 50, remaining: 70 }]);
    shown = shownCount(size, nextShownCount(size, shown));
    expect([shown, showMoreInfo(size, shown)]).toEqual([100, { count: 20, remaining: 20 }]);
    shown = shownCount(size, nextShownCount(size, shown));
    expect([shown, showMoreInfo(size, shown)]).toEqual([120, null]);
  });

  it("never shows fewer than a page, nor more than the group", () => {
    expect(shownCount(10, 0)).toBe(10);
    expect(shownCount(300, 20)).toBe(50);
  });
});

describe("groupCatalog", () => {
  const catalog = [
    entry("zebra", "ZOO"),
    entry("beach", "ENVIRONMENT", 9),
    entry("alpha", "APE"),
    entry("woman", "SUBJECT", 5),
    entry("city", "ENVIRONMENT", 3),
    entry("aurora", "ENVIRONMENT", 3),
  ];

  it("orders groups by the display order, unknown categories after in text order", () => {
    expect(groupCatalog(catalog, "frequency").map((g) => g.category)).toEqual(["SUBJECT", "ENVIRONMENT", "APE", "ZOO"]);
  });

  it.each([
    ["frequency", ["beach", "city", "aurora"]],
    ["name", ["aurora", "beach", "city"]],
  ] as const)("keeps entries in %s order", (sort, expected) => {
    const environment = groupCatalog(catalog, sort).find((g) => g.category === "ENVIRONMENT")!;
    expect(environment.entries.map((e) => e.tagEn)).toEqual(expected);
  });
});

describe("filterCatalog", () => {
  const catalog = [entry("once", "SUBJECT", 1), entry("twice", "SUBJECT", 2)];

  it.each([
    [false, null, ["twice"]],
    [true, null, ["once", "twice"]],
    [false, new Set(["once", "twice"]), ["twice"]],
    [true, new Set(["once"]), ["once"]],
  ])("showRare %s with matches %j", (showRare, matches, expected) => {
    expect(filterCatalog(catalog, showRare, matches).map((e) => e.tagKey)).toEqual(expected);
  });
});

describe("catalogue arrival", () => {
  it("collapses every category but the one with most tags, the first on a tie", () => {
    const catalog = [entry("a", "HAIR_STYLE"), entry("b", "SUBJECT"), entry("c", "SUBJECT"), entry("d", "HAIR_STYLE"), entry("e", "CUSTOM")];
    expect([...initialCollapsed(catalog)].sort()).toEqual(["CUSTOM", "SUBJECT"]);
  });

  it.each([
    [[], "x", null],
    [[entry("First", "SUBJECT"), entry("Second", "SUBJECT")], null, "first"],
    [[entry("First", "SUBJECT"), entry("Second", "SUBJECT")], "second", "second"],
    [[entry("First", "SUBJECT")], "gone", "first"],
  ])("selection from %j keeping %s → %s", (catalog, selected, expected) => {
    expect(nextSelection(catalog, selected)).toBe(expected);
  });

  it("falls back to all personas for a persona that is no longer listed", () => {
    expect(effectiveInsightsFilter("p1", new Set(["p2"]))).toBe("__all__");
    expect(effectiveInsightsFilter("p1", new Set(["p1"]))).toBe("p1");
    // Before the persona list has loaded the choice stands.
    expect(effectiveInsightsFilter("p1", null)).toBe("p1");
  });
});

it.each([
  [1, false, "1 tag"],
  [1234, false, "1,234 tags"],
  [1, true, "1 result"],
  [0, true, "0 results"],
])("status of %d (searching %s) reads %j", (count, searching, expected) => {
  expect(statusText(count, searching)).toBe(expected);
});
