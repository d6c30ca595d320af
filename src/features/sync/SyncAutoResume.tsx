import { useEffect, useRef } from "react";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { interpolate, useDictionary } from "../../app/i18n";
import { useToast } from "../../app/ui";
import { useSecureStorageUnlocked, useSyncConnected } from "./AutoSyncScheduler";
import { SYNC_PROVIDERS } from "./providers";
import { useSyncRun } from "./runSync";
import { syncRunRegistry } from "./syncRunRegistry";

const PAGE_STARTED_AT = Date.now();
const triedProviders = new Set<string>();

interface UnfinishedWork {
  startedAt?: unknown;
  errorClass?: unknown;
}

function parseWork(text: string | null): UnfinishedWork | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === "object" ? (value as UnfinishedWork) : null;
  } catch {
    return null;
  }
}

/** Whether unfinished work was started before this page and after the last stop. */
export function shouldResume(
  upload: UnfinishedWork | null,
  pull: UnfinishedWork | null,
  cancelledAt: string | null,
  pageStartedAt: number,
): boolean {
  const cancelled = cancelledAt ? Date.parse(cancelledAt) : Number.NaN;
  const startedInTime = (work: UnfinishedWork) => {
    const started = typeof work.startedAt === "string" ? Date.parse(work.startedAt) : Number.NaN;
    if (Number.isNaN(started) || started >= pageStartedAt) return false;
    return Number.isNaN(cancelled) || started > cancelled;
  };
  const uploadQualifies =
    upload !== null && upload.errorClass !== "auth" && upload.errorClass !== "quota_exceeded" && startedInTime(upload);
  const pullQualifies = pull !== null && startedInTime(pull);
  return uploadQualifies || pullQualifies;
}

async function readSetting(key: string): Promise<string | null> {
  return unwrapCommandResult(await ipcCommands.getAppSetting(key));
}

/** Once per page life, carries on a provider's sync that an earlier session left unfinished. */
export function SyncAutoResume({ provider }: { provider: string }) {
  const connected = useSyncConnected(provider).data === true;
  const unlocked = useSecureStorageUnlocked();
  const run = useSyncRun(provider);
  const runRef = useRef(run);
  runRef.current = run;
  const t = useDictionary();
  const { showToast } = useToast();
  const textsRef = useRef({ t, showToast });
  textsRef.current = { t, showToast };

  useEffect(() => {
    if (!connected || !unlocked || triedProviders.has(provider)) return;
    let cancelled = false;
    void (async () => {
      try {
        if ((await readSetting("sync_auto_enabled")) === "false") return;
        const [upload, pull, cancelledAt] = await Promise.all([
          readSetting(`sync_run_state_${provider}`),
          readSetting(`sync_pull_state_${provider}`),
          readSetting(`sync_cancelled_at_${provider}`),
        ]);
        if (cancelled || triedProviders.has(provider) || syncRunRegistry.isActive(provider)) return;
        if (!shouldResume(parseWork(upload), parseWork(pull), cancelledAt, PAGE_STARTED_AT)) return;
        triedProviders.add(provider);
        const label = SYNC_PROVIDERS.find((p) => p.id === provider)?.label ?? provider;
        const { t: texts, showToast: show } = textsRef.current;
        show(interpolate(String(texts.sync?.run?.autoResumed ?? ""), { provider: label }), "info");
        runRef.current.mutate("sync");
      } catch (error) {
        console.error("sync resume check failed", error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [connected, unlocked, provider]);

  return null;
}
