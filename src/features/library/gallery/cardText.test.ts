import { describe, expect, it } from "vitest";
import { impactText } from "./DeleteImageDialog";
import { isTooLargeForPreview, megabytesText, parseCreatedAt, tagCountText } from "./cardText";

describe("card texts", () => {
  it.each([
    [0, "no tags yet"],
    [1, "1 tag"],
    [7, "7 tags"],
  ])("%i tags read %s", (count, text) => {
    expect(tagCountText(count)).toBe(text);
  });

  it("reads the stored time as UTC and rejects what it cannot read", () => {
    expect(parseCreatedAt("2026-03-04 05:06:07")?.toISOString()).toBe("2026-03-04T05:06:07.000Z");
    expect(parseCreatedAt("yesterday")).toBeNull();
    expect(parseCreatedAt(null)).toBeNull();
  });

  it.each<[number | null, boolean]>([
    [20 * 1024 * 1024, true],
    [15 * 1024 * 1024, false],
    [null, false],
  ])("a file of %s bytes is too large: %s", (size, large) => {
    expect(isTooLargeForPreview(size)).toBe(large);
  });

  it("shows sizes in MB with one decimal", () => {
    expect(megabytesText(20 * 1024 * 1024)).toBe("(20.0 MB)");
  });

  it("describes what a deletion removes", () => {
    expect(impactText(["Ann", "Bo"], 3)).toBe(
      "Used by: Ann, Bo. Deleting entirely also removes 3 prompt chunk(s). This can't be undone.",
    );
    expect(impactText([], 0)).toBe("Deleting entirely also removes 0 prompt chunk(s). This can't be undone.");
  });
});
