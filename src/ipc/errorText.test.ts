import { describe, expect, it } from "vitest";
import { DISK_FULL_TEXT, GENERIC_ERROR_TEXT, hasInternalErrorPrefix, userFacingErrorText } from "./errorText";

describe("userFacingErrorText", () => {
  // [thrown value, shown text]
  const cases: Array<[unknown, string]> = [
    ["database error: locked", GENERIC_ERROR_TEXT],
    ["database error: disk I/O error", GENERIC_ERROR_TEXT],
    // Faults of the disk the back end told in plain words, with what to do.
    [
      "database error: disk I/O error: the disk that holds the library is read-only; mount it for writing, then try again",
      "Disk I/O error: the disk that holds the library is read-only; mount it for writing, then try again.",
    ],
    [
      "database error: nothing was saved: the library's last changes could not be written to the disk (disk I/O error); check the disk, then try again",
      "Nothing was saved: the library's last changes could not be written to the disk (disk I/O error); check the disk, then try again.",
    ],
    ["database pool error: timed out", GENERIC_ERROR_TEXT],
    ["migration error: bad", GENERIC_ERROR_TEXT],
    ["io error: denied", GENERIC_ERROR_TEXT],
    ["invalid path: ../x", GENERIC_ERROR_TEXT],
    ["secure storage error: gone", GENERIC_ERROR_TEXT],
    ["background task error: panic", GENERIC_ERROR_TEXT],
    [new Error("io error: from an Error"), GENERIC_ERROR_TEXT],
    ["", GENERIC_ERROR_TEXT],
    [new Error(""), GENERIC_ERROR_TEXT],
    ["not found: persona p1", "not found: persona p1"],
    ["secure storage locked: canceled", "secure storage locked: canceled"],
    ["import cancelled", "import cancelled"],
    ["invalid input: io error: later in the text", "invalid input: io error: later in the text"],
    [new Error("a folder named \"x\" already exists here"), "a folder named \"x\" already exists here"],
    [undefined, "undefined"],
    [null, "null"],
    [{ code: 3 }, '{"code":3}'],
  ];

  it.each(cases)("shows %j as %j", (value, shown) => {
    expect(userFacingErrorText(value)).toBe(shown);
  });

  it("falls back to the plain text form when JSON cannot hold the value", () => {
    expect(userFacingErrorText(10n)).toBe("10");
  });

  it("uses the caller's fallback", () => {
    expect(userFacingErrorText("io error: x", "Could not save.")).toBe("Could not save.");
    expect(userFacingErrorText("plain", "Could not save.")).toBe("plain");
  });

  // A full disk is told as such, whichever layer met it; with what was
  // needed when the back end knows it.
  const full = `${DISK_FULL_TEXT} Free some space on it and try again.`;
  const diskFull: Array<[string, string]> = [
    ["database error: database or disk is full", full],
    ["database pool error: database or disk is full", full],
    ["io error: No space left on device (os error 28)", full],
    ["io error: Disk quota exceeded (os error 122)", full],
    [
      "io error: No space left on device (os error 28); copying the image needs 12 MB, 1.1 MB are free in /data",
      `${DISK_FULL_TEXT} This needs 12 MB, 1.1 MB are free in /data. Free some space on it and try again.`,
    ],
    ["io error: Permission denied (os error 13)", GENERIC_ERROR_TEXT],
    ["not found: No space left on device", "not found: No space left on device"],
  ];

  it.each(diskFull)("tells a full disk: %j", (value, shown) => {
    expect(userFacingErrorText(value)).toBe(shown);
    expect(userFacingErrorText(new Error(value), "Could not save.")).toBe(
      shown === GENERIC_ERROR_TEXT ? "Could not save." : shown,
    );
  });

  it("matches prefixes case-sensitively at the start only", () => {
    expect(hasInternalErrorPrefix("Database error: x")).toBe(false);
    expect(hasInternalErrorPrefix(" io error: x")).toBe(false);
    expect(hasInternalErrorPrefix("invalid path:x")).toBe(true);
  });
});
