import { afterEach, describe, expect, it, vi } from "vitest";

import {
  afterVaultOpens,
  holdStartupWorkUntilVaultOpens,
  resetVaultOpeningForTests,
  vaultPartShown,
} from "./vaultOpening";

describe("start-up work held until the vault opens", () => {
  afterEach(() => {
    resetVaultOpeningForTests();
    vi.useRealTimers();
  });

  it("runs at once when nothing holds it back", () => {
    const task = vi.fn();
    afterVaultOpens(task);
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("waits for both the cards and the tags to be drawn, then runs each task once; a dropped task never runs", async () => {
    holdStartupWorkUntilVaultOpens();
    const first = vi.fn();
    const dropped = vi.fn();
    afterVaultOpens(first);
    const drop = afterVaultOpens(dropped);
    drop();
    vaultPartShown("cards");
    vaultPartShown("cards");
    expect(first).not.toHaveBeenCalled();
    vaultPartShown("tags");
    // Not in the task that put them in: the frame showing them comes first.
    expect(first).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(first).toHaveBeenCalledTimes(1));
    expect(dropped).not.toHaveBeenCalled();
    // Once open, later work runs at once and marks change nothing.
    const later = vi.fn();
    afterVaultOpens(later);
    vaultPartShown("tags");
    expect(later).toHaveBeenCalledTimes(1);
    expect(first).toHaveBeenCalledTimes(1);
  });

  it("runs the work after the longest wait when the vault never opens, and a failing task does not stop the others", () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    holdStartupWorkUntilVaultOpens(1000);
    const task = vi.fn();
    afterVaultOpens(() => {
      throw new Error("boom");
    });
    afterVaultOpens(task);
    vi.advanceTimersByTime(999);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("a start-up task failed", expect.any(Error));
    error.mockRestore();
  });
});
