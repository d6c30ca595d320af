// What a provider's sync run is doing right now, for the progress displays:
// a per-provider view of the run registry's snapshots.

import { useCallback, useSyncExternalStore } from "react";

import { syncRunRegistry, type SyncActivitySnapshot } from "./syncRunRegistry";

export { IDLE_SYNC_ACTIVITY, type SyncActivitySnapshot, type SyncPhase } from "./syncRunRegistry";

export const syncActivity = {
  get(provider: string): SyncActivitySnapshot {
    return syncRunRegistry.snapshot(provider);
  },
  subscribe(_provider: string, listener: () => void): () => void {
    return syncRunRegistry.subscribe(listener);
  },
};

export function useSyncActivity(provider: string): SyncActivitySnapshot {
  const subscribe = useCallback((listener: () => void) => syncActivity.subscribe(provider, listener), [provider]);
  return useSyncExternalStore(subscribe, () => syncActivity.get(provider));
}

/** Whether the provider has a run between its start and its end. */
export function useSyncRunActive(provider: string): boolean {
  return useSyncExternalStore(syncRunRegistry.subscribe, () => syncRunRegistry.isActive(provider));
}
