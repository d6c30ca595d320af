import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../ipc/bridge";
import { SyncSchedule, CHANGE_RUN_DELAY_MS, FIRST_RUN_DELAY_MS, PERIODIC_RUN_MS } from "./AutoSyncScheduler";
import { SyncAbortedError, SyncAlreadyRunningError, SyncUnavailableError } from "./errors";
import { runSync } from "./runSync";
import { shouldResume } from "./SyncAutoResume";
import { stopSync } from "./stopSync";
import { syncActivity } from "./syncActivity";
import { syncRunRegistry } from "./syncRunRegistry";

afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
});

describe("sync runs", () => {
  it("show as active between start and end, and end clearly in this build", async () => {
    const seen: boolean[] = [];
    const unsubscribe = syncRunRegistry.subscribe(() => seen.push(syncRunRegistry.isAnyActive()));
    await expect(runSync("google_drive")).rejects.toBeInstanceOf(SyncUnavailableError);
    unsubscribe();
    expect(seen).toEqual([true, false]);
    expect(syncActivity.get("google_drive").phase).toBe("idle");
  });

  it("refuse a second run of the same provider", async () => {
    const signal = syncRunRegistry.begin("google_drive")!;
    await expect(runSync("google_drive")).rejects.toBeInstanceOf(SyncAlreadyRunningError);
    syncRunRegistry.end("google_drive", signal);
  });

  it("stopSync aborts the active run and stores when; does nothing without one", async () => {
    const writes: unknown[] = [];
    setTransport({
      invoke: async (command, args) => {
        writes.push([command, JSON.parse(args)]);
        return null;
      },
      listen: async () => () => {},
    });
    await stopSync("google_drive");
    expect(writes).toHaveLength(0);
    const signal = syncRunRegistry.begin("google_drive")!;
    await stopSync("google_drive");
    expect(signal.aborted).toBe(true);
    expect(writes[0]).toEqual(["set_app_setting", { key: "sync_cancelled_at_google_drive", value: expect.stringMatching(/^\d{4}-\d\d-\d\dT/) }]);
    syncRunRegistry.end("google_drive", signal);
    expect(new SyncAbortedError().message).toBe("The sync was stopped.");
  });
});

describe("SyncSchedule", () => {
  it("runs a minute after start, every 30 minutes, and 3 minutes after the last change", () => {
    vi.useFakeTimers();
    const trigger = vi.fn();
    const schedule = new SyncSchedule(trigger);
    schedule.start();
    vi.advanceTimersByTime(FIRST_RUN_DELAY_MS);
    expect(trigger).toHaveBeenCalledTimes(1);
    schedule.noteLocalChange();
    vi.advanceTimersByTime(2 * 60_000);
    schedule.noteLocalChange();
    vi.advanceTimersByTime(CHANGE_RUN_DELAY_MS - 1);
    expect(trigger).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(trigger).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(PERIODIC_RUN_MS - FIRST_RUN_DELAY_MS - 5 * 60_000);
    expect(trigger).toHaveBeenCalledTimes(3);
    schedule.stop();
    vi.advanceTimersByTime(PERIODIC_RUN_MS * 2);
    expect(trigger).toHaveBeenCalledTimes(3);
  });
});

describe("shouldResume", () => {
  const page = Date.parse("2026-01-02T00:00:00Z");
  const before = "2026-01-01T10:00:00Z";
  it.each([
    ["an upload cut by a dropped connection", { startedAt: before, errorClass: "network" }, null, null, true],
    ["an upload cut by a full drive", { startedAt: before, errorClass: "quota_exceeded" }, null, null, false],
    ["an upload needing sign-in", { startedAt: before, errorClass: "auth" }, null, null, false],
    ["an unfinished download", null, { startedAt: before }, null, true],
    ["work from before the last stop", { startedAt: before }, null, "2026-01-01T11:00:00Z", false],
    ["work after the last stop", { startedAt: before }, null, "2026-01-01T09:00:00Z", true],
    ["work started after the page", { startedAt: "2026-01-03T00:00:00Z" }, null, null, false],
    ["nothing unfinished", null, null, null, false],
  ])("%s", (_name, upload, pull, cancelledAt, expected) => {
    expect(shouldResume(upload, pull, cancelledAt, page)).toBe(expected);
  });
});
