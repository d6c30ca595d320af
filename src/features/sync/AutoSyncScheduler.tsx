// Automatic sync: a first run a minute after start, one every 30 minutes, and
// one 3 minutes after local changes settle. A timer only starts a run when
// every condition holds at that moment; otherwise the timers carry on.

import { useEffect, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { onLocalChange } from "../analysis";
import { syncRunMutationKey, useSyncRun } from "./runSync";
import { readAutoSyncEnabled, useSyncReady } from "./syncQueries";
import { syncRunRegistry } from "./syncRunRegistry";
import { readLastSyncedAt } from "./syncState";

export const FIRST_RUN_DELAY_MS = 60_000;
export const PERIODIC_RUN_MS = 30 * 60_000;
export const CHANGE_RUN_DELAY_MS = 3 * 60_000;

export interface SchedulerTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const realTimers: SchedulerTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** The three timers of automatic sync around one trigger. */
export class SyncSchedule {
  private first: unknown = null;
  private periodic: unknown = null;
  private change: unknown = null;

  constructor(
    private readonly trigger: () => void,
    private readonly timers: SchedulerTimers = realTimers,
  ) {}

  start(): void {
    this.stop();
    this.first = this.timers.setTimeout(() => {
      this.first = null;
      this.trigger();
    }, FIRST_RUN_DELAY_MS);
    this.periodic = this.timers.setInterval(this.trigger, PERIODIC_RUN_MS);
  }

  noteLocalChange(): void {
    if (this.change !== null) this.timers.clearTimeout(this.change);
    this.change = this.timers.setTimeout(() => {
      this.change = null;
      this.trigger();
    }, CHANGE_RUN_DELAY_MS);
  }

  stop(): void {
    if (this.first !== null) this.timers.clearTimeout(this.first);
    if (this.periodic !== null) this.timers.clearInterval(this.periodic);
    if (this.change !== null) this.timers.clearTimeout(this.change);
    this.first = this.periodic = this.change = null;
  }
}

export interface AutoSyncConditions {
  autoEnabled: () => Promise<boolean>;
  ready: () => boolean;
  busy: () => boolean;
  syncedBefore: () => Promise<boolean>;
}

/** Whether a timer that fires now may start a run. A device's first sync is always the user's own. */
export async function mayAutoSync(conditions: AutoSyncConditions): Promise<boolean> {
  if (!(await conditions.autoEnabled())) return false;
  if (!conditions.ready() || conditions.busy()) return false;
  if (!(await conditions.syncedBefore())) return false;
  // The reads above take a moment; a run may have started meanwhile.
  return conditions.ready() && !conditions.busy();
}

/** Starts automatic syncs of one provider while it is connected and unlocked. */
export function AutoSyncScheduler({ provider, timers }: { provider: string; timers?: SchedulerTimers }) {
  const ready = useSyncReady(provider);
  const run = useSyncRun(provider);
  const runRef = useRef(run);
  runRef.current = run;
  const queryClient = useQueryClient();
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const timersRef = useRef(timers);

  useEffect(() => {
    if (!ready) return;
    const trigger = () => {
      void mayAutoSync({
        autoEnabled: readAutoSyncEnabled,
        ready: () => readyRef.current,
        // A run started anywhere on the page counts, also while it is still starting.
        busy: () =>
          syncRunRegistry.isActive(provider) || queryClient.isMutating({ mutationKey: syncRunMutationKey(provider) }) > 0,
        syncedBefore: async () => Boolean(await readLastSyncedAt(provider)),
      })
        .then((go) => {
          if (go) runRef.current.mutate("sync");
        })
        .catch((error: unknown) => console.error("automatic sync check failed", error));
    };
    const schedule = new SyncSchedule(trigger, timersRef.current);
    schedule.start();
    const unsubscribe = onLocalChange(() => schedule.noteLocalChange());
    return () => {
      unsubscribe();
      schedule.stop();
    };
  }, [ready, provider, queryClient]);

  return null;
}
