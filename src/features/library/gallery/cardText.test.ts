import { describe, expect, it } from "vitest";

import { formatCardDate } from "./cardText";

describe("formatCardDate", () => {
  it.each([
    ["2024-03-05 14:00:00", "en", new Date("2024-03-05T14:00:00Z").toLocaleDateString("en", { month: "short", day: "numeric" })],
    ["2024-03-05 14:00:00", "ko", new Date("2024-03-05T14:00:00Z").toLocaleDateString("ko", { month: "short", day: "numeric" })],
    // A tag the Intl API refuses falls back to the default locale instead of throwing.
    ["2024-03-05 14:00:00", "not a locale!", new Date("2024-03-05T14:00:00Z").toLocaleDateString(undefined, { month: "short", day: "numeric" })],
    ["2024-12-31T23:59:59Z", undefined, new Date("2024-12-31T23:59:59Z").toLocaleDateString(undefined, { month: "short", day: "numeric" })],
    ["yesterday", "en", ""],
    [null, "en", ""],
  ])("%j in %s reads %j, the same again from the kept formatter", (text, locale, expected) => {
    expect(formatCardDate(text, locale)).toBe(expected);
    expect(formatCardDate(text, locale)).toBe(expected);
  });
});
