// The state of one drive's section of the sync page: what the drive and the
// key store say, the forms' fields, and the actions (connect, set up, unlock,
// sync, disconnect) with their progress. The views only read it.

import { useState, useSyncExternalStore } from "react";
import { useIsMutating, useMutation, useMutationState, useQuery, useQueryClient } from "@tanstack/react-query";

import { interpolate, useI18n } from "../../shared/i18n";
import { secureStorageUnlockState } from "../../ipc/secureStorageUnlockState";
import { writeAppSetting, settingsQueryKey } from "../preferences";
import {
  connectProvider,
  disconnectProvider,
  getConnectedAccountEmail,
  needsOwnClient,
  ownClientIdProblem,
  readOwnClient,
  saveOwnClient,
  setUpBackup,
  unlockSync,
  type ConnectOutcome,
} from "./auth";
import type { SecurityMode } from "./crypto";
import type { PreflightReport } from "./preflightReport";
import { runPreflight, syncRunMutationKey, useSyncRun, type SyncMode, type SyncRunResult } from "./runSync";
import { useSyncActivity, useSyncRunActive } from "./syncActivity";
import { AUTO_SYNC_SETTING, syncQueryKeys, useSyncStatus, useSyncUnlocked } from "./syncQueries";

export interface RunView {
  status: "idle" | "pending" | "success" | "error";
  mode: SyncMode;
  data: SyncRunResult | undefined;
  error: unknown;
}

/** The newest run of the provider, whoever started it (the page, automatic sync, resumption). */
export function useLatestRun(provider: string): RunView | null {
  const runs = useMutationState({
    filters: { mutationKey: syncRunMutationKey(provider) },
    select: (mutation): RunView => ({
      status: mutation.state.status,
      mode: (mutation.state.variables as SyncMode | undefined) ?? "sync",
      data: mutation.state.data as SyncRunResult | undefined,
      error: mutation.state.error,
    }),
  });
  return runs.length > 0 ? runs[runs.length - 1]! : null;
}

export const errorName = (error: unknown) => (error instanceof Error ? error.name : "");

/** Set-up refusals that mean a backup is on the drive already, to be unlocked instead. */
export const SET_UP_REFUSALS = ["BackupSetUpElsewhereError", "ExistingBackupError"];

export type RestoreStep = { step: "unlock" | "restore"; count: number; started: boolean };

export interface PreflightView {
  report: PreflightReport | null;
  checking: boolean;
  error: string | null;
}

export function useSyncProviderController(provider: string) {
  const queryClient = useQueryClient();
  const status = useSyncStatus(provider);
  const storeStatus = useSyncExternalStore(secureStorageUnlockState.subscribe, secureStorageUnlockState.getSnapshot).status;
  const unlocked = useSyncUnlocked(provider);
  const connected = status.data?.isConnected === true;
  const ready = connected && unlocked;
  const activity = useSyncActivity(provider);
  // A run counts from the moment it is asked for, so a second click cannot start another.
  const runActive = useSyncRunActive(provider);
  const starting = useIsMutating({ mutationKey: syncRunMutationKey(provider) }) > 0;
  const active = runActive || starting;
  const run = useSyncRun(provider);
  const latest = useLatestRun(provider);

  const [restore, setRestore] = useState<RestoreStep | null>(null);
  const [firstSync, setFirstSync] = useState<{ started: boolean } | null>(null);
  const [preflightOpen, setPreflightOpen] = useState(false);
  const [confirm, setConfirm] = useState<"force-pull" | "force-push" | null>(null);
  const [setupMode, setSetupMode] = useState<SecurityMode>("standard");
  const [setupPassphrase, setSetupPassphrase] = useState("");
  const [unlockPassphrase, setUnlockPassphrase] = useState("");

  const refreshStatus = () => queryClient.invalidateQueries({ queryKey: syncQueryKeys.status(provider) });

  // A build without a sign-in client of its own connects as the user's.
  const ownNeeded = needsOwnClient(provider);
  const ownStored = useQuery({
    queryKey: syncQueryKeys.ownClient(provider),
    queryFn: () => readOwnClient(provider),
    enabled: ownNeeded && !connected,
  });
  const [ownIdTyped, setOwnIdTyped] = useState<string | null>(null);
  const [ownSecret, setOwnSecret] = useState("");
  const [ownTried, setOwnTried] = useState(false);
  const ownId = ownIdTyped ?? ownStored.data?.clientId ?? "";
  const ownProblem = ownNeeded ? ownClientIdProblem(ownId) : null;

  const preflight = useMutation({ mutationKey: ["sync", "preflight", provider], mutationFn: () => runPreflight(provider) });
  const startPreflight = () => {
    setPreflightOpen(true);
    preflight.mutate();
  };

  const connect = useMutation({
    mutationKey: ["sync", "connect", provider],
    mutationFn: async () => {
      if (ownNeeded) {
        await saveOwnClient(provider, ownId, ownSecret);
        setOwnSecret("");
        void queryClient.invalidateQueries({ queryKey: syncQueryKeys.ownClient(provider) });
      }
      return connectProvider(provider);
    },
    onSuccess: (outcome: ConnectOutcome) => {
      void refreshStatus();
      if (outcome.kind === "restore") {
        setRestore({ step: outcome.unlocked ? "restore" : "unlock", count: outcome.imageCount, started: false });
      }
    },
  });
  const setup = useMutation({
    mutationKey: ["sync", "setup", provider],
    mutationFn: ({ mode, passphrase }: { mode: SecurityMode; passphrase: string }) => setUpBackup(provider, mode, passphrase),
    onSuccess: () => {
      setSetupPassphrase("");
      void refreshStatus();
      setFirstSync({ started: false });
      preflight.mutate();
    },
    onError: (error) => {
      // The drive holds a backup now: the page moves on to unlocking it.
      if (SET_UP_REFUSALS.includes(errorName(error))) {
        setSetupPassphrase("");
        void refreshStatus();
      }
    },
  });
  const unlock = useMutation({
    mutationKey: ["sync", "unlock", provider],
    mutationFn: (passphrase?: string) => unlockSync(provider, passphrase),
    onSuccess: () => {
      setUnlockPassphrase("");
      void refreshStatus();
      setRestore((current) => (current ? { ...current, step: "restore" } : current));
    },
  });
  const disconnect = useMutation({
    mutationKey: ["sync", "disconnect", provider],
    mutationFn: () => disconnectProvider(provider),
    onSettled: () => {
      void queryClient.invalidateQueries({ queryKey: ["sync"] });
    },
  });
  const setAuto = useMutation({
    mutationKey: ["sync", "auto-enabled"],
    mutationFn: (on: boolean) => writeAppSetting(AUTO_SYNC_SETTING, on ? "true" : "false"),
    onSettled: () => queryClient.invalidateQueries({ queryKey: settingsQueryKey(AUTO_SYNC_SETTING) }),
  });

  const startRun = (mode: SyncMode) => {
    setPreflightOpen(false);
    run.mutate(mode);
  };

  return {
    status,
    storeStatus,
    unlocked,
    connected,
    ready,
    activity,
    active,
    run,
    latest,
    restore,
    setRestore,
    firstSync,
    setFirstSync,
    preflightOpen,
    setPreflightOpen,
    confirm,
    setConfirm,
    setupMode,
    setSetupMode,
    setupPassphrase,
    setSetupPassphrase,
    unlockPassphrase,
    setUnlockPassphrase,
    ownNeeded,
    ownStored,
    ownId,
    setOwnIdTyped,
    ownSecret,
    setOwnSecret,
    ownTried,
    setOwnTried,
    ownProblem,
    preflight,
    startPreflight,
    connect,
    setup,
    unlock,
    disconnect,
    setAuto,
    startRun,
  };
}

export type SyncProviderController = ReturnType<typeof useSyncProviderController>;

export function useAccountEmail(provider: string, enabled: boolean) {
  return useQuery({
    queryKey: syncQueryKeys.email(provider),
    queryFn: () => getConnectedAccountEmail(provider),
    enabled,
    staleTime: 5 * 60_000,
    retry: false,
  });
}

/** The words after a run: what it did, or that it was stopped. */
export function useRunOutcomeText(latest: RunView | null): string | null {
  const { t } = useI18n();
  if (!latest) return null;
  if (latest.status === "success" && latest.data) {
    const { pushed, skipped, pulled, pulledFiles } = latest.data;
    if (latest.mode === "pull-only" || latest.mode === "force-pull") {
      return interpolate(t.sync.pullDone, { rows: pulled, files: pulledFiles });
    }
    // Pictures fetched are counted beside the rows, so a run that brought files never reads as "0 downloaded".
    if (pulledFiles > 0) {
      return skipped > 0
        ? interpolate(t.sync.run.doneSkippedFiles, { pushed, skipped, pulled, files: pulledFiles })
        : interpolate(t.sync.run.doneFiles, { pushed, pulled, files: pulledFiles });
    }
    return skipped > 0
      ? interpolate(t.sync.run.doneSkipped, { pushed, skipped, pulled })
      : interpolate(t.sync.run.done, { pushed, pulled });
  }
  if (latest.status === "error" && errorName(latest.error) === "SyncAbortedError") return t.sync.run.stopped;
  return null;
}
