// A sync run of one provider, as the schedulers and the settings page start it.

import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";

import { invalidateLibraryImages } from "../library/data/hooks";
import { SyncAbortedError, SyncAlreadyRunningError, SyncUnavailableError } from "./errors";
import { syncActivity } from "./syncActivity";
import { syncRunRegistry } from "./syncRunRegistry";

export type SyncMode = "sync";

export const syncRunMutationKey = (provider: string) => ["sync", "run", provider] as const;

/** Lists a run may have changed, refreshed after a failed run or a pull. */
export const SYNC_REFRESHED_ROOTS = [
  "personas",
  "prompt-chunks",
  "prompt-templates",
  "template-folders",
  "tag-translation-status",
] as const;

export async function invalidateAfterSync(client: QueryClient): Promise<void> {
  await Promise.all([
    ...SYNC_REFRESHED_ROOTS.map((root) => client.invalidateQueries({ queryKey: [root] })),
    invalidateLibraryImages(client),
  ]);
}

export interface SyncResult {
  pulledRows: number;
  pulledFiles: number;
}

/**
 * Runs a sync. This build has no cloud-drive client, so a run ends with a
 * clear error once it has registered (the registry and activity still show
 * the start and the end, and a stop still ends it as stopped).
 */
export async function runSync(provider: string, _mode: SyncMode = "sync"): Promise<SyncResult> {
  const signal = syncRunRegistry.begin(provider);
  if (signal === null) throw new SyncAlreadyRunningError();
  try {
    syncActivity.set(provider, { phase: "preparing", stage: null, progress: null, pull: null });
    if (signal.aborted) throw new SyncAbortedError();
    throw new SyncUnavailableError();
  } catch (error) {
    if (signal.aborted) throw new SyncAbortedError();
    throw error;
  } finally {
    syncActivity.reset(provider);
    syncRunRegistry.end(provider, signal);
  }
}

/** The run as a mutation under ["sync", "run", provider], shared by every starter. */
export function useSyncRun(provider: string) {
  const client = useQueryClient();
  return useMutation({
    mutationKey: syncRunMutationKey(provider),
    mutationFn: (mode: SyncMode = "sync") => runSync(provider, mode),
    onSettled: (result, error) => {
      if (error || (result && (result.pulledRows > 0 || result.pulledFiles > 0))) void invalidateAfterSync(client);
    },
  });
}
