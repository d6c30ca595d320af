// The sources watch their service and report into the task store. They render
// nothing; the panel shows what they report.

import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useMutationState } from "@tanstack/react-query";

import { interpolate, pluralKey, useI18n } from "../../shared/i18n";
import { useDecomposeQueue } from "../../features/analysis/DecomposeQueueProvider";
import { useBackgroundTranslation } from "../../features/translation/TagTranslationProvider";
import { usePendingImports } from "../../features/library/import/PendingImportsProvider";
import { useAppSetting } from "../../features/preferences/settingsStore";
import { SYNC_PROVIDERS, stopSync, syncActivity } from "../../features/sync";
import {
  EMPTY_BATCH,
  analysisBatchView,
  analysisTaskReport,
  createTaskReporter,
  sameReport,
  syncTaskReport,
  translationTaskReport,
  untranslatedNotice,
  type AnalysisBatch,
  type SyncRunView,
  type TaskReport,
  type TaskReporterOptions,
} from "./taskReports";
import { backgroundTaskStore, useBackgroundTasks } from "./taskStore";

/** One reporter per id, type and label; its stop always calls the latest `stop`. */
export function useTaskReporter({ id, type, label, stop }: TaskReporterOptions) {
  const stopRef = useRef(stop);
  stopRef.current = stop;
  return useMemo(
    () => createTaskReporter({ id, type, label, stop: () => stopRef.current?.() }),
    [id, type, label],
  );
}

/** Hands a report on only when it would show something different. */
function useChangedReport(report: TaskReport, send: (report: TaskReport) => void) {
  const last = useRef<TaskReport | null>(null);
  useEffect(() => {
    if (sameReport(last.current, report)) return;
    last.current = report;
    send(report);
  }, [report, send]);
}

function isSyncAborted(error: unknown): boolean {
  return error instanceof Error && error.name === "SyncAbortedError";
}

function useEntryRunning(id: string): boolean {
  return useBackgroundTasks(
    (tasks) => tasks.some((task) => task.id === id && task.status === "running"),
  );
}

export function SyncTaskSource({ provider, label }: { provider: string; label: string }) {
  const id = `sync:${provider}`;
  const activity = useSyncExternalStore(
    (listener) => syncActivity.subscribe(provider, listener),
    () => syncActivity.get(provider),
  );
  const runs = useMutationState({
    filters: { mutationKey: ["sync", "run", provider] },
    select: (mutation): SyncRunView => ({
      status: mutation.state.status,
      error: mutation.state.error,
    }),
  });
  const lastRun = runs.length > 0 ? runs[runs.length - 1]! : null;
  const entryRunning = useEntryRunning(id);
  const report = useMemo(
    () => syncTaskReport(activity, lastRun, entryRunning, isSyncAborted),
    [activity, lastRun?.status, lastRun?.error, entryRunning], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const send = useTaskReporter({
    id,
    type: "sync",
    label,
    stop: () => void stopSync(provider),
  });
  useChangedReport(report, send);
  return null;
}

export function TranslationTaskSource() {
  const { t } = useI18n();
  const { state, pause } = useBackgroundTranslation();
  const entryRunning = useEntryRunning("translate");
  const failedNote = t.backgroundTasks.failedNote;
  const report = useMemo(
    () =>
      translationTaskReport(state, entryRunning, (count) => interpolate(failedNote, { count })),
    [state, entryRunning, failedNote],
  );
  const send = useTaskReporter({ id: "translate", type: "translate", stop: pause });
  useChangedReport(report, send);
  return null;
}

/** The card id of the untranslated-tags notice; apart from the translation card's. */
export const UNTRANSLATED_NOTICE_ID = "translate:untranslated";

/**
 * Keeps the untranslated-tags notice: an error card saying how many tags
 * stayed untranslated, with a retry, until the queue runs again, finishes
 * them or the user dismisses it.
 */
export function UntranslatedNoticeSource() {
  const { t, locale } = useI18n();
  const { state, retryFailed } = useBackgroundTranslation();
  const retry = useRef(retryFailed);
  retry.current = retryFailed;
  const notice = untranslatedNotice(state);
  let message: string | null = null;
  if (notice) {
    const template =
      notice.reason === "gaveUp"
        ? t.translationSettings.backgroundStatus[pluralKey("failedNote", notice.count, locale)]
        : t.backgroundTasks[pluralKey("stalledNote", notice.count, locale)];
    message = interpolate(template, { count: notice.count });
  }
  useEffect(() => {
    if (message === null) {
      backgroundTaskStore.dismissTask(UNTRANSLATED_NOTICE_ID);
      return;
    }
    backgroundTaskStore.raiseError({
      id: UNTRANSLATED_NOTICE_ID,
      type: "translate",
      message,
      onRetry: () => retry.current(),
    });
  }, [message]);
  return null;
}

export function AnalysisTaskSource() {
  const { t } = useI18n();
  const { tasks, cancelAllAnalyses } = useDecomposeQueue();
  const { pendingImports } = usePendingImports();
  const autoAnalysis = useAppSetting("auto_decompose").data !== "false";
  const upcoming = autoAnalysis ? pendingImports.length : 0;
  const batch = useRef<AnalysisBatch>(EMPTY_BATCH);
  const send = useTaskReporter({ id: "decompose", type: "decompose", stop: cancelAllAnalyses });
  const failedNote = t.backgroundTasks.failedNote;

  useEffect(() => {
    const { batch: next, view } = analysisBatchView(batch.current, tasks, upcoming);
    batch.current = next;
    send(analysisTaskReport(view, (count) => interpolate(failedNote, { count })));
    // Only a change of the tasks or of the queued imports is a new step of the batch.
  }, [tasks, upcoming]); // eslint-disable-line react-hooks/exhaustive-deps

  return null;
}

/** Mounted once by the application root, inside the translation and analysis providers. */
export function BackgroundTaskSources() {
  return (
    <>
      {SYNC_PROVIDERS.map((provider) => (
        <SyncTaskSource key={provider.id} provider={provider.id} label={provider.label} />
      ))}
      <TranslationTaskSource />
      <UntranslatedNoticeSource />
      <AnalysisTaskSource />
    </>
  );
}

export { backgroundTaskStore };
