// The process-wide list of background tasks the panel shows. Sources report
// into it; the panel reads it. It starts empty at every start and is never
// stored.

import { useSyncExternalStore } from "react";

export type BackgroundTaskType = "sync" | "translate" | "decompose";
export type BackgroundTaskStatus = "running" | "completed" | "error";

export interface TaskProgress {
  current: number;
  total: number;
}

export interface BackgroundTaskItem {
  id: string;
  type: BackgroundTaskType;
  status: BackgroundTaskStatus;
  progress: TaskProgress;
  label?: string;
  startedAt: number;
  onCancel?: () => void;
  /** Offered on an error card: runs the work again. */
  onRetry?: () => void;
  message?: string;
  finishedAt?: number;
}

export interface StartTaskInput {
  id: string;
  type: BackgroundTaskType;
  label?: string;
  progress?: TaskProgress;
  onCancel?: () => void;
}

type Listener = () => void;

export interface BackgroundTaskStore {
  getTasks(): readonly BackgroundTaskItem[];
  subscribe(listener: Listener): () => void;
  startTask(input: StartTaskInput): void;
  completeTask(id: string, message?: string): void;
  failTask(id: string, message?: string): void;
  /** Shows (or updates) an error card that no running task led to, with a retry. */
  raiseError(input: { id: string; type: BackgroundTaskType; message: string; onRetry?: () => void }): void;
  cancelTask(id: string): void;
  dismissTask(id: string): void;
  /** Empties the store; for a fresh start in tests. */
  reset(): void;
}

export function createBackgroundTaskStore(now: () => number = Date.now): BackgroundTaskStore {
  let tasks: readonly BackgroundTaskItem[] = [];
  const listeners = new Set<Listener>();

  // Every change yields a new list, so selectors see a change by identity.
  const commit = (next: readonly BackgroundTaskItem[]) => {
    tasks = next;
    for (const listener of [...listeners]) listener();
  };
  const replace = (id: string, update: (item: BackgroundTaskItem) => BackgroundTaskItem) =>
    commit(tasks.map((item) => (item.id === id ? update(item) : item)));
  const find = (id: string) => tasks.find((item) => item.id === id);

  return {
    getTasks: () => tasks,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    startTask({ id, type, label, progress, onCancel }) {
      const existing = find(id);
      if (existing && existing.status === "running") {
        const nextLabel = label !== undefined ? label : existing.label;
        const nextCancel = onCancel !== undefined ? onCancel : existing.onCancel;
        const progressChanged =
          progress !== undefined &&
          (progress.current !== existing.progress.current ||
            progress.total !== existing.progress.total);
        if (nextLabel === existing.label && nextCancel === existing.onCancel && !progressChanged) {
          return;
        }
        replace(id, (item) => ({
          ...item,
          label: nextLabel,
          onCancel: nextCancel,
          progress: progressChanged ? { ...progress! } : item.progress,
        }));
        return;
      }
      const entry: BackgroundTaskItem = {
        id,
        type,
        status: "running",
        progress: progress ? { ...progress } : { current: 0, total: 0 },
        label,
        startedAt: now(),
        onCancel,
      };
      if (existing) replace(id, () => entry);
      else commit([...tasks, entry]);
    },
    completeTask(id, message) {
      if (find(id)?.status !== "running") return;
      replace(id, (item) => {
        const count = Math.max(item.progress.current, item.progress.total);
        return {
          ...item,
          status: "completed",
          progress: { current: count, total: count },
          message,
          finishedAt: now(),
        };
      });
    },
    failTask(id, message) {
      if (find(id)?.status !== "running") return;
      replace(id, (item) => ({ ...item, status: "error", message, finishedAt: now() }));
    },
    raiseError({ id, type, message, onRetry }) {
      const existing = find(id);
      const entry: BackgroundTaskItem = {
        id,
        type,
        status: "error",
        progress: { current: 0, total: 0 },
        startedAt: existing?.startedAt ?? now(),
        message,
        onRetry,
        finishedAt: now(),
      };
      if (existing) replace(id, () => entry);
      else commit([...tasks, entry]);
    },
    cancelTask(id) {
      const existing = find(id);
      if (!existing) return;
      commit(tasks.filter((item) => item.id !== id));
      if (existing.status === "running") existing.onCancel?.();
    },
    dismissTask(id) {
      if (!find(id)) return;
      commit(tasks.filter((item) => item.id !== id));
    },
    reset() {
      if (tasks.length > 0) commit([]);
    },
  };
}

export const backgroundTaskStore = createBackgroundTaskStore();

/** Re-renders only when the selected value changes (by identity). */
export function useBackgroundTasks<T>(
  select: (tasks: readonly BackgroundTaskItem[]) => T,
  store: BackgroundTaskStore = backgroundTaskStore,
): T {
  return useSyncExternalStore(
    store.subscribe,
    () => select(store.getTasks()),
    () => select(store.getTasks()),
  );
}
