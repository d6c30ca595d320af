import { useEffect, useRef, useSyncExternalStore } from "react";
import { useQuery } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { secureStorageUnlockState } from "../../ipc/secureStorageUnlockState";
import { onLocalChange } from "../analysis/localChanges";
import { useSyncRun } from "./runSync";
import { syncRunRegistry } from "./syncRunRegistry";

export const FIRST_RUN_DELAY_MS = 60_000;
export const PERIODIC_RUN_MS = 30 * 60_000;
export const CHANGE_RUN_DELAY_MS = 3 * 60_000;

interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** A first run a minute after start, one every 30 minutes, one 3 minutes after the last change. */
export class SyncSchedule {
  private first: unknown = null;
  private periodic: unknown = null;
  private change: unknown = null;

  constructor(
    private readonly trigger: () => void,
    private readonly timers: Timers = realTimers,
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

async function readSetting(key: string): Promise<string | null> {
  return unwrapCommandResult(await ipcCommands.getAppSetting(key));
}

/** Whether the provider is signed in; shared by the scheduler and the resume check. */
export function useSyncConnected(provider: string) {
  return useQuery({
    queryKey: ["sync", "connected", provider],
    queryFn: async () => unwrapCommandResult(await ipcCommands.hasSyncRefreshToken(provider)),
  });
}

export function useSecureStorageUnlocked(): boolean {
  return useSyncExternalStore(secureStorageUnlockState.subscribe, secureStorageUnlockState.getSnapshot).status === "unlocked";
}

/** Starts automatic syncs of one provider while it is connected and unlocked. */
export function AutoSyncScheduler({ provider }: { provider: string }) {
  const connected = useSyncConnected(provider).data === true;
  const unlocked = useSecureStorageUnlocked();
  const run = useSyncRun(provider);
  const runRef = useRef(run);
  runRef.current = run;
  const readyRef = useRef(false);
  readyRef.current = connected && unlocked;

  useEffect(() => {
    if (!connected || !unlocked) return;
    const trigger = () => {
      void (async () => {
        try {
          if ((await readSetting("sync_auto_enabled")) === "false") return;
          if (!readyRef.current || syncRunRegistry.isActive(provider) || runRef.current.isPending) return;
          // A device's first sync is always the user's own decision.
          if (!(await readSetting(`sync_last_synced_at_${provider}`))) return;
          runRef.current.mutate("sync");
        } catch (error) {
          console.error("automatic sync check failed", error);
        }
      })();
    };
    const schedule = new SyncSchedule(trigger);
    schedule.start();
    const unsubscribe = onLocalChange(() => schedule.noteLocalChange());
    return () => {
      unsubscribe();
      schedule.stop();
    };
  }, [connected, unlocked, provider]);

  return null;
}
