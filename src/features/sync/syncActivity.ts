// What a provider's sync run is doing right now, for the progress displays.

import { useCallback, useSyncExternalStore } from "react";

export type SyncPhase = "idle" | "preparing" | "uploading" | "clearing" | "downloading";

export interface SyncActivitySnapshot {
  phase: SyncPhase;
  stage: string | null;
  progress: { doneFiles: number; totalFiles: number } | null;
  pull: { doneItems: number; totalItems: number } | null;
}

export const IDLE_SYNC_ACTIVITY: SyncActivitySnapshot = Object.freeze({
  phase: "idle",
  stage: null,
  progress: null,
  pull: null,
});

const snapshots = new Map<string, SyncActivitySnapshot>();
const listeners = new Map<string, Set<() => void>>();

export const syncActivity = {
  get(provider: string): SyncActivitySnapshot {
    return snapshots.get(provider) ?? IDLE_SYNC_ACTIVITY;
  },
  set(provider: string, snapshot: SyncActivitySnapshot): void {
    if (snapshot.phase === "idle") snapshots.delete(provider);
    else snapshots.set(provider, snapshot);
    for (const listener of [...(listeners.get(provider) ?? [])]) listener();
  },
  reset(provider: string): void {
    syncActivity.set(provider, IDLE_SYNC_ACTIVITY);
  },
  subscribe(provider: string, listener: () => void): () => void {
    let set = listeners.get(provider);
    if (!set) {
      set = new Set();
      listeners.set(provider, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  },
};

export function useSyncActivity(provider: string): SyncActivitySnapshot {
  const subscribe = useCallback((listener: () => void) => syncActivity.subscribe(provider, listener), [provider]);
  return useSyncExternalStore(subscribe, () => syncActivity.get(provider));
}
