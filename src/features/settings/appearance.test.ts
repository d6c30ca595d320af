// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";

import {
  applyAccentColor,
  cardCaptionHeight,
  categoryChipColors,
  categoryHue,
  densityTargetRowHeight,
  normalizeAccentColor,
  normalizeCardViewMode,
  normalizeGalleryDensity,
  normalizeTagColorMode,
  variableChipColors,
} from "../preferences/appearance";
import { formatByteSize } from "./formatByteSize";

afterEach(() => {
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("style");
});

describe("normalising stored appearance values", () => {
  it.each([
    [normalizeAccentColor, "ocean-blue", "ocean-blue"],
    [normalizeAccentColor, "teal", "purple"],
    [normalizeAccentColor, null, "purple"],
    [normalizeAccentColor, "Rose", "purple"],
    [normalizeTagColorMode, "mono", "mono"],
    [normalizeTagColorMode, "MONO", "color"],
    [normalizeTagColorMode, null, "color"],
    [normalizeCardViewMode, "minimal", "minimal"],
    [normalizeCardViewMode, "grid", "detailed"],
    [normalizeCardViewMode, null, "detailed"],
    [normalizeGalleryDensity, "large", "large"],
    [normalizeGalleryDensity, "huge", "normal"],
    [normalizeGalleryDensity, null, "normal"],
  ] as const)("%o(%o) gives %o", (normalize, input, expected) => {
    expect((normalize as (value: string | null) => string)(input)).toBe(expected);
  });

  it("gives the gallery its row height and caption height", () => {
    expect([densityTargetRowHeight("compact"), densityTargetRowHeight("normal"), densityTargetRowHeight("large")])
      .toEqual([220, 300, 380]);
    expect([cardCaptionHeight("detailed"), cardCaptionHeight("minimal")]).toEqual([32, 0]);
  });
});

describe("applyAccentColor", () => {
  it("sets the three accent properties of a preset, and of the first preset for an unknown id", () => {
    const style = document.documentElement.style;
    applyAccentColor("emerald");
    expect([
      style.getPropertyValue("--color-accent"),
      style.getPropertyValue("--color-accent-rgb"),
      style.getPropertyValue("--color-accent-light"),
    ]).toEqual(["#10B981", "16, 185, 129", "#34D399"]);
    applyAccentColor("teal");
    expect(style.getPropertyValue("--color-accent")).toBe("#8B5CF6");
  });
});

describe("categoryChipColors", () => {
  it.each([
    [undefined, "custom"],
    ["", "custom"],
    ["CUSTOM", "custom"],
    ["SUBJECT", "subject"],
    ["LIGHTING_COLOR", "lighting-color"],
    ["ATTIRE_DETAILS", "attire-details"],
  ])("uses the fixed palette tokens for %o", (category, name) => {
    expect(categoryChipColors(category)).toEqual({
      bg: `var(--cat-${name}-bg)`,
      fg: `var(--cat-${name}-fg)`,
      border: `var(--cat-${name}-border)`,
    });
  });

  it("generates colours for other keys, case-sensitively, by the current theme", () => {
    const hue = categoryHue("subject");
    document.documentElement.setAttribute("data-theme", "dark");
    expect(categoryChipColors("subject")).toEqual({
      bg: `var(--tag-gen-bg, hsl(${hue} 45% 58% / 0.1))`,
      fg: `var(--tag-gen-fg, hsl(${hue} 28% 74%))`,
      border: `var(--tag-gen-border, hsl(${hue} 24% 66% / 0.26))`,
    });
    // Anything but exactly "dark" reads as light.
    document.documentElement.setAttribute("data-theme", "Dark");
    expect(categoryChipColors("subject").fg).toBe(`var(--tag-gen-fg, hsl(${hue} 38% 30%))`);
  });

  it.each([
    ["", 0],
    ["a", 97],
    ["ab", (97 * 31 + 98) % 360],
    // This key hashes to -2^31, whose absolute value has no 32-bit form.
    ["iuhgdm\uce74", 128],
  ])("hashes %o to hue %i", (key, hue) => {
    expect(categoryHue(key)).toBe(hue);
  });

  it("keeps template-variable chips violet and follows the theme", () => {
    document.documentElement.setAttribute("data-theme", "dark");
    expect(variableChipColors().fg).toBe("hsl(272 75% 80%)");
    document.documentElement.setAttribute("data-theme", "light");
    expect(variableChipColors().fg).toBe("hsl(272 60% 45%)");
  });
});

describe("formatByteSize", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1048576, "1.0 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [2048 * 1024 ** 4, "2048.0 TB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});
