// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

import { readLocal, writeLocal } from "./localStore";

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("local storage", () => {
  it("keeps a written value and reads a missing key as null", () => {
    expect(writeLocal("promptDockWidth", "420")).toBe(true);
    expect(readLocal("promptDockWidth")).toBe("420");
    expect(readLocal("never-written")).toBeNull();
  });

  it("a refusing storage reads as empty and drops writes without throwing", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(readLocal("theme")).toBeNull();
    expect(writeLocal("theme", "dark")).toBe(false);
  });
});
