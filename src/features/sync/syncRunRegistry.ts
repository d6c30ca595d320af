// The page's one registry of sync runs: at most one per provider, each with
// its controller and a snapshot of what it is doing. The settings page, the
// background-task panel, the close guard and automatic sync all watch it.

import { SyncAlreadyRunningError } from "./errors";
import { SyncRunController } from "./transfer/controller";
import type { SyncErrorClass } from "./transfer/errorClass";
import type { UploadProgress } from "./transfer/uploadPool";

export type SyncPhase = "idle" | "preparing" | "downloading" | "uploading" | "clearing";
export type SyncStage = "metadata" | "files";

export interface SyncPullProgress {
  doneItems: number;
  totalItems: number;
  /** While a download waits to be tried again. */
  notice?: { kind: "waiting"; seconds: number; errorClass: SyncErrorClass } | null;
}

export interface SyncActivitySnapshot {
  phase: SyncPhase;
  stage: SyncStage | null;
  progress: UploadProgress | null;
  pull: SyncPullProgress | null;
  /** The user paused the run: transfers in flight finish, nothing new starts. */
  paused: boolean;
  /** The user stopped the run and it is winding down. */
  stopping: boolean;
}

export const IDLE_SYNC_ACTIVITY: SyncActivitySnapshot = Object.freeze({
  phase: "idle",
  stage: null,
  progress: null,
  pull: null,
  paused: false,
  stopping: false,
});

interface RunEntry {
  controller: SyncRunController;
  snapshot: SyncActivitySnapshot;
  ended: Promise<void>;
  release: () => void;
  unsubscribe: () => void;
}

type Listener = () => void;

export function createSyncRunRegistry() {
  const runs = new Map<string, RunEntry>();
  const listeners = new Set<Listener>();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  const update = (provider: string, change: Partial<SyncActivitySnapshot>) => {
    const entry = runs.get(provider);
    if (!entry) return;
    entry.snapshot = { ...entry.snapshot, ...change };
    notify();
  };

  return {
    /** Starts a run of the provider; a second one while it runs is refused. */
    begin(provider: string): SyncRunController {
      if (runs.has(provider)) throw new SyncAlreadyRunningError();
      const controller = new SyncRunController();
      let release = () => {};
      const ended = new Promise<void>((resolve) => {
        release = resolve;
      });
      // Pausing and stopping change what the progress displays show.
      const unsubscribe = controller.onChange(() =>
        update(provider, { paused: controller.isPaused(), stopping: controller.isAborted() }),
      );
      runs.set(provider, {
        controller,
        snapshot: { phase: "preparing", stage: null, progress: null, pull: null, paused: false, stopping: false },
        ended,
        release,
        unsubscribe,
      });
      notify();
      return controller;
    },
    setPhase(provider: string, phase: SyncPhase): void {
      update(provider, { phase });
    },
    setStage(provider: string, stage: SyncStage | null): void {
      update(provider, { stage, progress: null });
    },
    setProgress(provider: string, progress: UploadProgress | null): void {
      update(provider, { progress });
    },
    setPullProgress(provider: string, pull: SyncPullProgress | null): void {
      update(provider, { pull });
    },
    /** Ends the provider's run; with a controller, only when it is that run. */
    end(provider: string, controller?: SyncRunController): void {
      const entry = runs.get(provider);
      if (!entry || (controller && entry.controller !== controller)) return;
      runs.delete(provider);
      entry.unsubscribe();
      entry.release();
      notify();
    },
    pause(provider: string): boolean {
      const entry = runs.get(provider);
      entry?.controller.pause();
      return entry !== undefined;
    },
    resume(provider: string): boolean {
      const entry = runs.get(provider);
      entry?.controller.resume();
      return entry !== undefined;
    },
    /** Stops the provider's run; answers whether there was one. */
    abort(provider: string): boolean {
      const entry = runs.get(provider);
      entry?.controller.abort();
      return entry !== undefined;
    },
    /** Stops the provider's run and waits until it has ended. */
    async abortAndWait(provider: string): Promise<void> {
      const entry = runs.get(provider);
      if (!entry) return;
      entry.controller.abort();
      await entry.ended;
    },
    isActive(provider: string): boolean {
      return runs.has(provider);
    },
    isAnyActive(): boolean {
      return runs.size > 0;
    },
    controller(provider: string): SyncRunController | null {
      return runs.get(provider)?.controller ?? null;
    },
    snapshot(provider: string): SyncActivitySnapshot {
      return runs.get(provider)?.snapshot ?? IDLE_SYNC_ACTIVITY;
    },
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export type SyncRunRegistry = ReturnType<typeof createSyncRunRegistry>;

export const syncRunRegistry: SyncRunRegistry = createSyncRunRegistry();
