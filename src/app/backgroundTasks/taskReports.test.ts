import { describe, expect, it, vi } from "vitest";

import { en } from "../../shared/i18n/locales/en";
import {
  EMPTY_BATCH,
  analysisBatchView,
  analysisTaskReport,
  createTaskReporter,
  syncTaskReport,
  taskPercent,
  taskProgressText,
  taskStatusText,
  translationTaskReport,
  untranslatedNotice,
  type AnalysisBatch,
  type SyncActivityView,
} from "./taskReports";
import { createBackgroundTaskStore } from "./taskStore";

const note = (count: number) => `${count} failed`;

describe("background task store", () => {
  it("keeps one entry per id and moves it through its states", () => {
    let clock = 1;
    const store = createBackgroundTaskStore(() => clock++);
    store.startTask({ id: "translate", type: "translate", progress: { current: 1, total: 4 } });
    store.startTask({ id: "decompose", type: "decompose" });
    const before = store.getTasks();
    store.startTask({ id: "translate", type: "translate", progress: { current: 1, total: 4 } });
    expect(store.getTasks()).toBe(before); // nothing changed, nothing written

    store.completeTask("translate", "2 failed");
    const done = store.getTasks()[0]!;
    expect(done).toMatchObject({ status: "completed", progress: { current: 4, total: 4 }, message: "2 failed" });

    // Completing or failing a finished entry does nothing.
    store.failTask("translate", "late");
    expect(store.getTasks()[0]!.status).toBe("completed");

    // A new run of a finished id takes its place with a new start time.
    store.startTask({ id: "translate", type: "translate" });
    expect(store.getTasks().map((task) => task.id)).toEqual(["translate", "decompose"]);
    expect(store.getTasks()[0]!.startedAt).not.toBe(done.startedAt);
  });

  it("calls the stop callback only when cancelling a running entry", () => {
    const store = createBackgroundTaskStore();
    const stop = vi.fn();
    store.startTask({ id: "decompose", type: "decompose", onCancel: stop });
    store.failTask("decompose", "x");
    store.cancelTask("decompose");
    expect(stop).not.toHaveBeenCalled();
    store.startTask({ id: "decompose", type: "decompose", onCancel: stop });
    store.cancelTask("decompose");
    expect(stop).toHaveBeenCalledTimes(1);
    expect(store.getTasks()).toEqual([]);
  });
});

describe("createTaskReporter", () => {
  it("ignores running reports after a stop until the service reports anything else", () => {
    const store = createBackgroundTaskStore();
    const stop = vi.fn();
    const report = createTaskReporter({ id: "translate", type: "translate", stop }, store);
    report({ kind: "running", progress: { current: 30, total: 40 } });
    store.cancelTask("translate");
    expect(stop).toHaveBeenCalledOnce();
    report({ kind: "running", progress: { current: 31, total: 40 } });
    expect(store.getTasks()).toEqual([]);
    report({ kind: "drop" }); // the queue now says "paused"
    report({ kind: "running", progress: { current: 31, total: 40 } });
    expect(store.getTasks()).toHaveLength(1);
  });

  it("drops only a running entry", () => {
    const store = createBackgroundTaskStore();
    const report = createTaskReporter({ id: "sync:google_drive", type: "sync", label: "Google Drive" }, store);
    report({ kind: "running", progress: { current: 0, total: 0 } });
    report({ kind: "failed", message: "quota" });
    report({ kind: "drop" });
    expect(store.getTasks()[0]).toMatchObject({ status: "error", message: "quota", label: "Google Drive" });
  });
});

describe("syncTaskReport", () => {
  const idle: SyncActivityView = { phase: "idle", progress: null, pull: null };
  const aborted = (error: unknown) => error instanceof Error && error.name === "SyncAbortedError";
  const abortError = Object.assign(new Error("The sync was stopped."), { name: "SyncAbortedError" });

  it.each([
    ["downloading counts items", { phase: "downloading", progress: null, pull: { doneItems: 5, totalItems: 12 } }, null, false, { kind: "running", progress: { current: 5, total: 12 } }],
    ["uploading counts files", { phase: "uploading", progress: { doneFiles: 2, totalFiles: 9 }, pull: { doneItems: 1, totalItems: 1 } }, null, false, { kind: "running", progress: { current: 2, total: 9 } }],
    ["preparing has no counts", { phase: "preparing", progress: null, pull: null }, null, false, { kind: "running", progress: { current: 0, total: 0 } }],
    ["a pending run counts as running", idle, { status: "pending", error: null }, false, { kind: "running", progress: { current: 0, total: 0 } }],
    ["success ends a shown run", idle, { status: "success", error: null }, true, { kind: "done" }],
    ["a user stop disappears", idle, { status: "error", error: abortError }, true, { kind: "drop" }],
    ["a failure keeps its message", idle, { status: "error", error: new Error("auth expired") }, true, { kind: "failed", message: "auth expired" }],
    ["a non-error failure", idle, { status: "error", error: "boom" }, true, { kind: "failed", message: "Unknown error" }],
    ["no run while shown", idle, null, true, { kind: "drop" }],
    ["nothing to show", idle, { status: "success", error: null }, false, { kind: "idle" }],
  ] as const)("%s", (_name, activity, run, shown, expected) => {
    expect(syncTaskReport(activity as SyncActivityView, run, shown, aborted)).toEqual(expected);
  });
});

describe("translationTaskReport", () => {
  const state = (status: string, completedCount: number, pendingCount: number, failedCount = 0) => ({
    status,
    completedCount,
    pendingCount,
    failedCount,
  });

  it.each([
    [state("running", 30, 10), false, { kind: "running", progress: { current: 30, total: 40 } }],
    [state("paused_by_vision", 30, 10), true, { kind: "running", progress: { current: 30, total: 40 } }],
    [state("waiting_retry", 1, 1), false, { kind: "running", progress: { current: 1, total: 2 } }],
    [state("completed", 40, 0, 2), true, { kind: "done", message: "2 failed" }],
    [state("idle", 40, 0), true, { kind: "done" }],
    [state("paused_by_user", 30, 10), true, { kind: "drop" }],
    [state("paused_by_user", 30, 10), false, { kind: "idle" }],
  ])("%o (shown %o) gives %o", (queue, shown, expected) => {
    expect(translationTaskReport(queue, shown, note)).toEqual(expected);
  });
});

describe("untranslated-tags notice", () => {
  const queue = (status: string, pendingCount: number, failedCount: number, stalled = false) => ({
    status,
    completedCount: 10,
    pendingCount,
    failedCount,
    stalled,
  });

  it.each([
    ["completed with tags given up", queue("completed", 0, 4), { count: 4, reason: "gaveUp" }],
    ["completed with all done", queue("completed", 0, 0), null],
    ["stopped on a failed call", queue("idle", 3, 1, true), { count: 4, reason: "stalled" }],
    ["switched off (idle, not stalled)", queue("idle", 3, 0), null],
    ["running again", queue("running", 3, 1, true), null],
    ["waiting to retry given-up tags", queue("waiting_retry", 2, 0), null],
    ["paused by the user", queue("paused_by_user", 3, 0, true), null],
  ] as const)("%s", (_name, state, expected) => {
    expect(untranslatedNotice(state)).toEqual(expected);
  });

  it("is an error card with a retry, updated in place and dismissed by the user", () => {
    const store = createBackgroundTaskStore(() => 5);
    const retry = vi.fn();
    store.raiseError({ id: "translate:untranslated", type: "translate", message: "4 left", onRetry: retry });
    store.raiseError({ id: "translate:untranslated", type: "translate", message: "3 left", onRetry: retry });
    expect(store.getTasks()).toHaveLength(1);
    expect(store.getTasks()[0]).toMatchObject({ status: "error", message: "3 left", onRetry: retry });
    store.dismissTask("translate:untranslated");
    expect(store.getTasks()).toEqual([]);
  });
});

describe("analysis batches", () => {
  type Tasks = Record<string, { status: string }>;
  function run(steps: Tasks[], upcoming: number[] = []) {
    let batch: AnalysisBatch = EMPTY_BATCH;
    return steps.map((tasks, step) => {
      const result = analysisBatchView(batch, tasks, upcoming[step] ?? 0);
      batch = result.batch;
      return analysisTaskReport(result.view, note);
    });
  }

  it("counts images still importing into the running batch, so two imports read as one rising count", () => {
    // Two imports queue six images; analyses start as each import ends, and
    // one analysis may finish before the next import has ended.
    const reports = run(
      [
        {},
        { a: { status: "processing" } },
        { b: { status: "pending" } },
        { b: { status: "processing" }, c: { status: "pending" }, d: { status: "pending" } },
        { d: { status: "processing" } },
        {},
        { e: { status: "processing" }, f: { status: "pending" } },
        {},
      ],
      [6, 5, 4, 2, 2, 2, 0, 0],
    );
    const progress = reports.map((report) => ("progress" in report ? report.progress : report.kind));
    expect(progress).toEqual([
      "idle",
      { current: 0, total: 6 },
      { current: 1, total: 6 },
      { current: 1, total: 6 },
      { current: 3, total: 6 },
      { current: 4, total: 6 },
      { current: 4, total: 6 },
      "done",
    ]);
  });

  it("counts a batch of three in which two fail, then starts a new batch", () => {
    expect(
      run([
        { a: { status: "pending" }, b: { status: "pending" }, c: { status: "pending" } },
        { b: { status: "processing" }, c: { status: "pending" } }, // a succeeded and left
        { b: { status: "error" }, c: { status: "processing" } },
        { b: { status: "error" }, c: { status: "error" } },
        { b: { status: "error" }, c: { status: "error" } },
      ]),
    ).toEqual([
      { kind: "running", progress: { current: 0, total: 3 } },
      { kind: "running", progress: { current: 1, total: 3 } },
      { kind: "running", progress: { current: 2, total: 3 } },
      { kind: "done", message: "2 failed" },
      { kind: "idle" },
    ]);
  });

  it("fails the batch when every analysis failed", () => {
    const reports = run([
      { a: { status: "processing" }, b: { status: "pending" } },
      { a: { status: "error" }, b: { status: "error" } },
    ]);
    expect(reports[1]).toEqual({ kind: "failed", message: "2 failed" });
  });

  it("counts an image queued again within the batch once", () => {
    const reports = run([
      { a: { status: "processing" }, b: { status: "pending" } },
      { b: { status: "processing" } },
      { a: { status: "pending" }, b: { status: "processing" } },
      {},
    ]);
    expect(reports.map((report) => ("progress" in report ? report.progress : null))).toEqual([
      { current: 0, total: 2 },
      { current: 1, total: 2 },
      { current: 0, total: 2 },
      null,
    ]);
    expect(reports[3]).toEqual({ kind: "done" });
  });
});

describe("task texts", () => {
  const texts = en.backgroundTasks;

  it.each([
    [{ current: 30, total: 40 }, 75],
    [{ current: 1, total: 3 }, 33],
    [{ current: 5, total: 0 }, 0],
    [{ current: 9, total: 4 }, 100],
    [{ current: -1, total: 4 }, 0],
  ])("taskPercent(%o) is %i", (progress, percent) => {
    expect(taskPercent(progress)).toBe(percent);
  });

  it.each([
    ["running", { current: 30, total: 40 }, "Translating tags… (30 / 40)"],
    ["running", { current: 0, total: 0 }, "Translating tags…"],
    ["completed", { current: 40, total: 40 }, "Translation complete"],
    ["error", { current: 3, total: 40 }, "Translation failed"],
  ] as const)("a %s entry at %o reads %o", (status, progress, text) => {
    expect(taskStatusText({ type: "translate", status, progress }, texts, "en")).toBe(text);
  });

  it("formats counts in the interface locale", () => {
    const entry = { type: "decompose" as const, status: "running" as const, progress: { current: 1200, total: 2400 } };
    expect(taskStatusText(entry, texts, "en")).toBe("Analyzing images… (1,200 / 2,400)");
    expect(taskProgressText(entry, texts, "en")).toBe("1,200 / 2,400 (50%)");
  });
});
