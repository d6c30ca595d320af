import { describe, expect, it } from "vitest";
import { dictionaries } from "../../../shared/i18n/locales";
import { templateCountSummary } from "./templateFormat";

describe("template card counts", () => {
  it.each([
    ["en", 0, 1, "0 tags · 1 variable"],
    ["en", 1, 2, "1 tag · 2 variables"],
    // Portuguese counts 0 like 1.
    ["pt", 0, 0, "0 tag"],
    ["pt", 2, 1, "2 tags · 1 variável"],
  ] as const)("%s: %i tags and %i variables read %s", (locale, tags, variables, expected) => {
    const template = { tags: Array(tags).fill("t"), variables: Array(variables).fill("v") };
    expect(templateCountSummary(dictionaries[locale], template, locale)).toBe(expected);
  });
});
