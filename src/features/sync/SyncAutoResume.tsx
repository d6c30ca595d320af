// Once per page life and provider: carries on an upload or a full download
// that an earlier session left unfinished, unless the user stopped it or it
// cannot succeed without the user (a refused sign-in, a full drive).

import { useEffect, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { interpolate, useDictionary } from "../../shared/i18n";
import { useToast } from "../../shared/ui";
import { SYNC_PROVIDERS } from "./providers";
import { syncRunMutationKey, useSyncRun } from "./runSync";
import { useSyncRunActive } from "./syncActivity";
import { useAutoSyncEnabled, useSyncReady } from "./syncQueries";
import { syncRunRegistry } from "./syncRunRegistry";
import { readCancelledAt, readUnfinishedPull, readUnfinishedUpload, type PullRunState, type UploadRunState } from "./syncState";

const PAGE_STARTED_AT = Date.now();
const triedProviders = new Set<string>();

function parseTime(text: string | null | undefined): number {
  return text ? Date.parse(text) : Number.NaN;
}

/** Whether unfinished work qualifies: started before this page and after the last stop. */
export function shouldResume(
  upload: Pick<UploadRunState, "startedAt" | "errorClass"> | null,
  pull: Pick<PullRunState, "startedAt"> | null,
  cancelledAt: string | null,
  pageStartedAt: number,
): boolean {
  const cancelled = parseTime(cancelledAt);
  const startedInTime = (startedAt: string) => {
    const started = parseTime(startedAt);
    if (Number.isNaN(started) || started >= pageStartedAt) return false;
    return Number.isNaN(cancelled) || started > cancelled;
  };
  const uploadQualifies =
    upload !== null &&
    upload.errorClass !== "auth" &&
    upload.errorClass !== "quota_exceeded" &&
    startedInTime(upload.startedAt);
  const pullQualifies = pull !== null && startedInTime(pull.startedAt);
  return uploadQualifies || pullQualifies;
}

export function SyncAutoResume({ provider }: { provider: string }) {
  const ready = useSyncReady(provider);
  const autoEnabled = useAutoSyncEnabled().data === true;
  // Checked again when a run ends: resumption waits until none is active.
  const active = useSyncRunActive(provider);
  const run = useSyncRun(provider);
  const runRef = useRef(run);
  runRef.current = run;
  const queryClient = useQueryClient();
  const t = useDictionary();
  const { showToast } = useToast();
  const textsRef = useRef({ t, showToast });
  textsRef.current = { t, showToast };

  useEffect(() => {
    if (!ready || !autoEnabled || active || triedProviders.has(provider)) return;
    let cancelled = false;
    void (async () => {
      try {
        if (syncRunRegistry.isActive(provider)) return;
        const [cancelledAt, upload, pull] = await Promise.all([
          readCancelledAt(provider),
          readUnfinishedUpload(provider),
          readUnfinishedPull(provider),
        ]);
        const busy =
          syncRunRegistry.isActive(provider) || queryClient.isMutating({ mutationKey: syncRunMutationKey(provider) }) > 0;
        if (cancelled || triedProviders.has(provider) || busy) return;
        if (!shouldResume(upload, pull, cancelledAt, PAGE_STARTED_AT)) return;
        triedProviders.add(provider);
        const label = SYNC_PROVIDERS.find((p) => p.id === provider)?.label ?? provider;
        const { t: texts, showToast: show } = textsRef.current;
        show(interpolate(texts.sync.run.autoResumed, { provider: label }), "info");
        runRef.current.mutate("sync");
      } catch (error) {
        console.error("sync resume check failed", error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [ready, autoEnabled, active, provider, queryClient]);

  return null;
}
