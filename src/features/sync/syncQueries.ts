// The cached reads the sync views and the invisible sync components share.
// Every key begins with "sync", so none of these counts as a local change.

import { useCallback, useSyncExternalStore } from "react";
import { useQuery } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { secureStorageUnlockState } from "../../ipc/secureStorageUnlockState";
import { parseDefaultOnFlag, readAppSetting, settingsQueryKey } from "../preferences";
import { getSyncStatus, isSyncUnlocked, subscribeSyncAuth } from "./auth";
import { readLastSyncedAt, readUnfinishedForcePush, readUnfinishedPull, readUnfinishedUpload } from "./syncState";

export const AUTO_SYNC_SETTING = "sync_auto_enabled";

export const syncQueryKeys = {
  status: (provider: string) => ["sync", "status", provider] as const,
  email: (provider: string) => ["sync", "email", provider] as const,
  lastSynced: (provider: string) => ["sync", "last-synced", provider] as const,
  quota: (provider: string) => ["sync", "quota", provider] as const,
  news: (provider: string) => ["sync", "news", provider] as const,
  unfinished: (provider: string) => ["sync", "unfinished", provider] as const,
  device: () => ["sync", "device"] as const,
  ownClient: (provider: string) => ["sync", "own-client", provider] as const,
};

export function useSecureStorageUnlocked(): boolean {
  return (
    useSyncExternalStore(secureStorageUnlockState.subscribe, secureStorageUnlockState.getSnapshot).status === "unlocked"
  );
}

/** Connected, unlocked, mode; checking it unlocks a provider that can be unlocked without asking. */
export function useSyncStatus(provider: string) {
  const storeUnlocked = useSecureStorageUnlocked();
  return useQuery({
    queryKey: syncQueryKeys.status(provider),
    queryFn: () => getSyncStatus(provider),
    enabled: storeUnlocked,
    staleTime: Number.POSITIVE_INFINITY,
    retry: false,
  });
}

/** Whether the provider's key is in memory now; follows unlocks and disconnects at once. */
export function useSyncUnlocked(provider: string): boolean {
  const subscribe = useCallback((listener: () => void) => subscribeSyncAuth(listener), []);
  return useSyncExternalStore(subscribe, () => isSyncUnlocked(provider));
}

/** Connected and unlocked: the state in which automatic sync and resumption work. */
export function useSyncReady(provider: string): boolean {
  const status = useSyncStatus(provider);
  const unlocked = useSyncUnlocked(provider);
  return status.data?.isConnected === true && unlocked;
}

/** Automatic sync is on unless the stored text is exactly "false". */
export function useAutoSyncEnabled() {
  return useQuery({
    queryKey: settingsQueryKey(AUTO_SYNC_SETTING),
    queryFn: () => readAppSetting(AUTO_SYNC_SETTING),
    select: parseDefaultOnFlag,
  });
}

export async function readAutoSyncEnabled(): Promise<boolean> {
  return parseDefaultOnFlag(await readAppSetting(AUTO_SYNC_SETTING));
}

export function useLastSyncedAt(provider: string) {
  return useQuery({ queryKey: syncQueryKeys.lastSynced(provider), queryFn: () => readLastSyncedAt(provider) });
}

export function useUnfinishedWork(provider: string) {
  return useQuery({
    queryKey: syncQueryKeys.unfinished(provider),
    queryFn: async () => {
      const [upload, pull, forcePush] = await Promise.all([
        readUnfinishedUpload(provider),
        readUnfinishedPull(provider),
        readUnfinishedForcePush(provider),
      ]);
      return { upload, pull, forcePush };
    },
  });
}

export function useDeviceInfo() {
  return useQuery({
    queryKey: syncQueryKeys.device(),
    queryFn: async () => unwrapCommandResult(await ipcCommands.getDeviceInfo()),
    staleTime: Number.POSITIVE_INFINITY,
  });
}
