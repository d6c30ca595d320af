import { afterEach, describe, expect, it, vi } from "vitest";

import { CHANGE_RUN_DELAY_MS, FIRST_RUN_DELAY_MS, PERIODIC_RUN_MS, SyncSchedule, mayAutoSync } from "./AutoSyncScheduler";
import { shouldResume } from "./SyncAutoResume";
import { createSyncRunRegistry } from "./syncRunRegistry";
import { formatDuration, formatRelativeTime, formatSize, parseStoredTime, shownPercent } from "./syncFormat";
import { parseUploadRunState } from "./syncState";

afterEach(() => {
  vi.useRealTimers();
});

describe("the run registry", () => {
  it("holds one run per provider and lets a waiter know when it ended", async () => {
    const registry = createSyncRunRegistry();
    const seen: boolean[] = [];
    registry.subscribe(() => seen.push(registry.isAnyActive()));
    const controller = registry.begin("google_drive");
    expect(() => registry.begin("google_drive")).toThrow("A sync is already running for this provider.");
    expect(registry.snapshot("google_drive").phase).toBe("preparing");
    registry.setPhase("google_drive", "uploading");
    registry.setPullProgress("google_drive", { doneItems: 1, totalItems: 2 });
    registry.setStage("google_drive", "files");
    expect(registry.snapshot("google_drive")).toMatchObject({ phase: "uploading", stage: "files", pull: { doneItems: 1 } });

    let ended = false;
    const waiting = registry.abortAndWait("google_drive").then(() => (ended = true));
    expect(controller.isAborted()).toBe(true);
    await Promise.resolve();
    expect(ended).toBe(false);
    registry.end("google_drive", controller);
    await waiting;
    expect(registry.snapshot("google_drive").phase).toBe("idle");
    expect(seen[0]).toBe(true);
    expect(seen[seen.length - 1]).toBe(false);
  });

  it("ignores changes for a provider without a run", () => {
    const registry = createSyncRunRegistry();
    registry.setPhase("onedrive", "uploading");
    expect(registry.snapshot("onedrive").phase).toBe("idle");
    expect(registry.abort("onedrive")).toBe(false);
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

describe("mayAutoSync", () => {
  const base = { autoEnabled: async () => true, ready: () => true, busy: () => false, syncedBefore: async () => true };
  it.each([
    ["everything holds", {}, true],
    ["automatic sync is off", { autoEnabled: async () => false }, false],
    ["the provider is locked", { ready: () => false }, false],
    ["a run is active or starting", { busy: () => true }, false],
    ["the device has never synced", { syncedBefore: async () => false }, false],
  ])("%s", async (_name, change, expected) => {
    await expect(mayAutoSync({ ...base, ...change })).resolves.toBe(expected);
  });
});

describe("shouldResume", () => {
  const page = Date.parse("2026-01-02T00:00:00Z");
  const before = "2026-01-01T10:00:00Z";
  const upload = (errorClass: string | null, startedAt = before) =>
    parseUploadRunState(JSON.stringify({ status: "interrupted", startedAt, totalFiles: 3, remainingFiles: 2, errorClass }));
  it.each([
    ["an upload cut by a dropped connection", upload("transient"), null, null, true],
    ["an upload cut by a full drive", upload("quota_exceeded"), null, null, false],
    ["an upload needing sign-in", upload("auth"), null, null, false],
    ["an unfinished download", null, { startedAt: before }, null, true],
    ["work from before the last stop", upload(null), null, "2026-01-01T11:00:00Z", false],
    ["work after the last stop", upload(null), null, "2026-01-01T09:00:00Z", true],
    ["work started after the page", upload(null, "2026-01-03T00:00:00Z"), null, null, false],
    ["work with an unreadable start", upload(null, "yesterday-ish"), null, null, false],
    ["nothing unfinished", null, null, null, false],
  ])("%s", (_name, unfinishedUpload, pull, cancelledAt, expected) => {
    expect(shouldResume(unfinishedUpload, pull, cancelledAt, page)).toBe(expected);
  });
});

describe("how the sync page writes figures", () => {
  const now = Date.parse("2026-06-01T12:00:00Z");
  it.each([
    [44, "now"],
    [90, "2 minutes ago"],
    [3 * 3600, "3 hours ago"],
    [2 * 86400, "2 days ago"],
    [45 * 86400, "2 months ago"],
    [800 * 86400, "2 years ago"],
  ])("%i seconds ago reads %s", (seconds, expected) => {
    expect(formatRelativeTime(now - seconds * 1000, now, "en")).toBe(expected);
  });

  it.each([
    [0.2, "1 second"],
    [59, "59 seconds"],
    [61, "2 minutes"],
    [3600, "1 hour"],
    [3660, "1 hour 1 minute"],
  ])("an estimate of %s s reads %s", (seconds, expected) => {
    expect(formatDuration(seconds, "en")).toBe(expected);
  });

  it.each([
    [-5, "0 byte"],
    [Number.NaN, "0 byte"],
    [1023, "1,023 byte"],
    [1536, "1.5 kB"],
    [5 * 1024 ** 3, "5 GB"],
  ])("%s bytes read %s", (bytes, expected) => {
    expect(formatSize(bytes, "en")).toBe(expected);
  });

  it("reads a stored database time as UTC and other texts as they are", () => {
    expect(parseStoredTime("2026-01-02 03:04:05")).toBe(Date.parse("2026-01-02T03:04:05Z"));
    expect(parseStoredTime("2026-01-02T03:04:05.000Z")).toBe(Date.parse("2026-01-02T03:04:05Z"));
    expect(Number.isNaN(parseStoredTime("never"))).toBe(true);
  });

  it.each([
    [0, 0],
    [55.9, 55],
    [99.99, 99],
    [100, 99],
  ])("a progress of %s%% shows %s%%", (percent, shown) => {
    expect(shownPercent(percent)).toBe(shown);
  });
});

describe("stored unfinished-work records", () => {
  it.each([
    ["a complete record", { status: "interrupted", startedAt: "t", totalFiles: 2, remainingFiles: 1, errorClass: "auth" }, "auth"],
    ["a record without a class", { status: "running", startedAt: "t", totalFiles: 2, remainingFiles: 2 }, null],
    ["an unknown status", { status: "done", startedAt: "t", totalFiles: 2, remainingFiles: 2 }, undefined],
    ["a count as text", { status: "running", startedAt: "t", totalFiles: "2", remainingFiles: 2 }, undefined],
  ])("%s", (_name, record, errorClass) => {
    const parsed = parseUploadRunState(JSON.stringify(record));
    if (errorClass === undefined) expect(parsed).toBeNull();
    else expect(parsed?.errorClass).toBe(errorClass);
  });

  it("ignores unreadable text", () => {
    expect(parseUploadRunState("{not json")).toBeNull();
    expect(parseUploadRunState(null)).toBeNull();
  });
});
