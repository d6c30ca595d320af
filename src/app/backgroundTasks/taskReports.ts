// What each source reports, and how a report reaches the store.

import { interpolate } from "../../shared/i18n/interpolate";
import type { Dictionary } from "../../shared/i18n";
import {
  backgroundTaskStore,
  type BackgroundTaskItem,
  type BackgroundTaskStore,
  type BackgroundTaskType,
  type TaskProgress,
} from "./taskStore";

export type TaskReport =
  | { kind: "running"; progress: TaskProgress }
  | { kind: "done"; message?: string }
  | { kind: "failed"; message: string }
  | { kind: "drop" }
  | { kind: "idle" };

export interface TaskReporterOptions {
  id: string;
  type: BackgroundTaskType;
  label?: string;
  stop?: () => void;
}

/**
 * A function that takes reports of one task. After the user stopped the task
 * its service may still say "running" for a while; those reports are ignored
 * until the service reports anything else.
 */
export function createTaskReporter(
  { id, type, label, stop }: TaskReporterOptions,
  store: BackgroundTaskStore = backgroundTaskStore,
): (report: TaskReport) => void {
  let stopped = false;
  const onCancel = () => {
    stopped = true;
    stop?.();
  };
  return (report) => {
    if (report.kind === "running") {
      if (stopped) return;
      store.startTask({ id, type, label, progress: report.progress, onCancel });
      return;
    }
    stopped = false;
    switch (report.kind) {
      case "done":
        store.completeTask(id, report.message);
        break;
      case "failed":
        store.failTask(id, report.message);
        break;
      case "drop": {
        const entry = store.getTasks().find((item) => item.id === id);
        if (entry?.status === "running") store.dismissTask(id);
        break;
      }
      case "idle":
        break;
    }
  };
}

/** True when two reports would show the same thing. */
export function sameReport(a: TaskReport | null, b: TaskReport): boolean {
  if (a === null || a.kind !== b.kind) return false;
  if (a.kind === "running" && b.kind === "running") {
    return a.progress.current === b.progress.current && a.progress.total === b.progress.total;
  }
  const messageA = "message" in a ? a.message : undefined;
  const messageB = "message" in b ? b.message : undefined;
  return messageA === messageB;
}

// ---------------------------------------------------------------------------
// Sync

export interface SyncActivityView {
  phase: "idle" | "preparing" | "uploading" | "clearing" | "downloading";
  progress: { doneFiles: number; totalFiles: number } | null;
  pull: { doneItems: number; totalItems: number } | null;
}

export interface SyncRunView {
  status: "idle" | "pending" | "success" | "error";
  error: unknown;
}

export function syncTaskReport(
  activity: SyncActivityView,
  lastRun: SyncRunView | null,
  entryRunning: boolean,
  isAborted: (error: unknown) => boolean,
): TaskReport {
  if (activity.phase !== "idle" || lastRun?.status === "pending") {
    let progress: TaskProgress = { current: 0, total: 0 };
    if (activity.phase === "uploading" && activity.progress) {
      progress = { current: activity.progress.doneFiles, total: activity.progress.totalFiles };
    } else if (
      (activity.phase === "downloading" || activity.phase === "clearing") &&
      activity.pull
    ) {
      progress = { current: activity.pull.doneItems, total: activity.pull.totalItems };
    }
    return { kind: "running", progress };
  }
  if (entryRunning) {
    if (lastRun?.status === "success") return { kind: "done" };
    if (lastRun?.status === "error") {
      if (isAborted(lastRun.error)) return { kind: "drop" };
      const message = lastRun.error instanceof Error ? lastRun.error.message : "Unknown error";
      return { kind: "failed", message };
    }
    return { kind: "drop" };
  }
  return { kind: "idle" };
}

// ---------------------------------------------------------------------------
// Translation

export interface TranslationQueueView {
  status: string;
  completedCount: number;
  pendingCount: number;
  failedCount: number;
}

export function translationTaskReport(
  state: TranslationQueueView,
  entryRunning: boolean,
  failedNote: (count: number) => string,
): TaskReport {
  const active =
    state.status === "running" ||
    state.status === "waiting_retry" ||
    state.status === "paused_by_vision";
  if (state.pendingCount > 0 && active) {
    return {
      kind: "running",
      progress: {
        current: state.completedCount,
        total: state.completedCount + state.pendingCount,
      },
    };
  }
  if (entryRunning) {
    if (state.status === "completed" || state.pendingCount === 0) {
      return state.failedCount > 0
        ? { kind: "done", message: failedNote(state.failedCount) }
        : { kind: "done" };
    }
    // Paused by the user, waiting for the model or switched off.
    return { kind: "drop" };
  }
  return { kind: "idle" };
}

/** Why tags stayed untranslated, and how many. */
export interface UntranslatedNotice {
  count: number;
  /** "gaveUp": the model answered without them several times; "stalled": it did not answer. */
  reason: "gaveUp" | "stalled";
}

/**
 * The notice that outlasts the translation card: tags the queue gave up on
 * once it completed, or every tag left when it stopped because the model did
 * not answer. None while it runs, waits or is paused or switched off.
 */
export function untranslatedNotice(
  state: TranslationQueueView & { stalled: boolean },
): UntranslatedNotice | null {
  if (state.status === "completed" && state.failedCount > 0) {
    return { count: state.failedCount, reason: "gaveUp" };
  }
  const left = state.pendingCount + state.failedCount;
  if (state.status === "idle" && state.stalled && left > 0) return { count: left, reason: "stalled" };
  return null;
}

// ---------------------------------------------------------------------------
// Analysis

export interface AnalysisBatch {
  seen: ReadonlySet<string>;
  finished: ReadonlySet<string>;
}

export const EMPTY_BATCH: AnalysisBatch = { seen: new Set(), finished: new Set() };

export type AnalysisBatchView =
  | { state: "idle" }
  | { state: "running"; progress: TaskProgress }
  | { state: "finished"; progress: TaskProgress; failed: number };

export interface AnalysisTaskView {
  status: string;
}

/**
 * Follows one batch of analyses from the first queued image to the last.
 * `upcoming` counts images that will be analysed but are not queued yet
 * (imports still running with automatic analysis on): once a batch runs they
 * belong to it, so two imports read as one count that only moves forward.
 */
export function analysisBatchView(
  previous: AnalysisBatch,
  tasks: ReadonlyMap<string, AnalysisTaskView> | Record<string, AnalysisTaskView>,
  upcoming = 0,
): { batch: AnalysisBatch; view: AnalysisBatchView } {
  const entries: Array<[string, AnalysisTaskView]> =
    tasks instanceof Map ? [...tasks.entries()] : Object.entries(tasks);
  const statusOf = new Map(entries);
  const active = new Set(
    entries
      .filter(([, task]) => task.status === "pending" || task.status === "processing")
      .map(([id]) => id),
  );
  const seen = new Set(previous.seen);
  const finished = new Set(previous.finished);
  for (const id of active) {
    seen.add(id);
    finished.delete(id);
  }
  for (const id of seen) if (!active.has(id)) finished.add(id);

  if (seen.size === 0) return { batch: EMPTY_BATCH, view: { state: "idle" } };
  const waiting = Math.max(0, upcoming);
  const progress = { current: finished.size, total: seen.size + waiting };
  if (active.size > 0 || waiting > 0) return { batch: { seen, finished }, view: { state: "running", progress } };

  // A successful or cancelled analysis leaves the queue; a failed one stays as "error".
  let failed = 0;
  for (const id of finished) if (statusOf.get(id)?.status === "error") failed += 1;
  return { batch: EMPTY_BATCH, view: { state: "finished", progress, failed } };
}

export function analysisTaskReport(
  view: AnalysisBatchView,
  failedNote: (count: number) => string,
): TaskReport {
  switch (view.state) {
    case "idle":
      return { kind: "idle" };
    case "running":
      return { kind: "running", progress: view.progress };
    case "finished":
      if (view.failed > 0 && view.failed >= view.progress.total) {
        return { kind: "failed", message: failedNote(view.failed) };
      }
      return view.failed > 0
        ? { kind: "done", message: failedNote(view.failed) }
        : { kind: "done" };
  }
}

// ---------------------------------------------------------------------------
// Texts

export function taskPercent(progress: TaskProgress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.floor((progress.current / progress.total) * 100)));
}

function formatCount(value: number, locale: string): string {
  try {
    return new Intl.NumberFormat(locale).format(value);
  } catch {
    return String(value);
  }
}

/** The texts of the `backgroundTasks` group. */
export type BackgroundTaskTexts = Dictionary["backgroundTasks"];

export function taskStatusText(
  entry: Pick<BackgroundTaskItem, "type" | "status" | "progress">,
  texts: BackgroundTaskTexts,
  locale: string,
): string {
  const typeTexts = texts[entry.type];
  if (entry.status === "completed") return typeTexts.done;
  if (entry.status === "error") return typeTexts.failed;
  if (entry.progress.total <= 0) return typeTexts.running;
  return `${typeTexts.running} ${interpolate(texts.count, {
    current: formatCount(entry.progress.current, locale),
    total: formatCount(entry.progress.total, locale),
  })}`;
}

export function taskProgressText(
  entry: Pick<BackgroundTaskItem, "progress">,
  texts: BackgroundTaskTexts,
  locale: string,
): string {
  return interpolate(texts.detail.progress, {
    current: formatCount(entry.progress.current, locale),
    total: formatCount(entry.progress.total, locale),
    percent: taskPercent(entry.progress),
  });
}
