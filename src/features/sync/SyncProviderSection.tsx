// One drive's section of the sync page: connecting, the first backup's
// protection, unlocking, restoring, and — once unlocked — syncing with its
// progress, storage, status, automatic sync and the recovery actions.

import { useState, useSyncExternalStore, type FormEvent } from "react";
import { useIsMutating, useMutation, useMutationState, useQuery, useQueryClient } from "@tanstack/react-query";

import { interpolate, useI18n } from "../../shared/i18n";
import { ToggleSwitch } from "../../shared/ui";
import { retryUnlockAndRecord, secureStorageUnlockState } from "../../ipc/secureStorageUnlockState";
import { writeAppSetting, settingsQueryKey } from "../preferences/settingsStore";
import {
  connectProvider,
  disconnectProvider,
  getAccessToken,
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
import { getDriveClient } from "./drives";
import { messageOf } from "./errors";
import type { PreflightReport } from "./preflightReport";
import { checkRemoteNews, cancelSync, runPreflight, syncRunMutationKey, useSyncRun, type SyncMode, type SyncRunResult } from "./runSync";
import { ForcePullDialog, ForcePushDialog, RunDialog, UnlockForRestoreDialog } from "./SyncDialogs";
import { useSyncActivity, useSyncRunActive } from "./syncActivity";
import { formatLocalStamp, formatRelativeTime, formatSize, parseStoredTime, STORAGE_WARNING_SHARE } from "./syncFormat";
import { SyncPreflightPanel } from "./SyncPreflightPanel";
import { SyncProgressPanel } from "./SyncProgressPanel";
import {
  AUTO_SYNC_SETTING,
  syncQueryKeys,
  useAutoSyncEnabled,
  useDeviceInfo,
  useLastSyncedAt,
  useSyncStatus,
  useSyncUnlocked,
  useUnfinishedWork,
} from "./syncQueries";
import type { SyncErrorClass } from "./transfer/errorClass";

interface RunView {
  status: "idle" | "pending" | "success" | "error";
  mode: SyncMode;
  data: SyncRunResult | undefined;
  error: unknown;
}

/** The newest run of the provider, whoever started it (the page, automatic sync, resumption). */
function useLatestRun(provider: string): RunView | null {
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

const errorName = (error: unknown) => (error instanceof Error ? error.name : "");

type RestoreStep = { step: "unlock" | "restore"; count: number; started: boolean };

export function SyncProviderSection({ provider, label }: { provider: string; label: string }) {
  const { t, locale } = useI18n();
  const texts = t.sync;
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

  if (status.isPending) {
    // Sign-in state lives in the credential store; without it there is nothing to load.
    if (storeStatus === "canceled" || storeStatus === "unavailable") {
      return (
        <div className="sync-section">
          <p className="sync-note">{t.secureStorage[storeStatus]}</p>
          <div className="sync-actions">
            <button
              type="button"
              className="settings-button"
              onClick={() => void retryUnlockAndRecord().catch((error: unknown) => console.error("retrySecureStorageUnlock failed", error))}
            >
              {t.secureStorage.retry}
            </button>
          </div>
        </div>
      );
    }
    return <p className="sync-note">{texts.loading}</p>;
  }
  if (status.isError) return <p className="sync-error" role="alert">{messageOf(status.error)}</p>;

  // Not connected: sign in.
  if (!connected) {
    const failure = connect.error;
    const failureName = errorName(failure);
    const failureText =
      failureName === "SignInTimeoutError"
        ? texts.connect.timedOut
        : failureName === "SignInNetworkError"
          ? texts.connect.networkFailed
          : failure
            ? messageOf(failure)
            : null;
    const startConnect = () => {
      setOwnTried(true);
      if (ownProblem !== null) return;
      connect.mutate();
    };
    return (
      <div className="sync-section">
        <p>{interpolate(texts.connect.intro, { provider: label })}</p>
        {ownNeeded && (
          <div className="sync-own-client">
            <p className="sync-note">{interpolate(texts.ownClient.intro, { provider: label })}</p>
            <p className="sync-note sync-note--quiet">{texts.ownClient.where}</p>
            <label className="sync-field-label" htmlFor={`sync-client-id-${provider}`}>
              {texts.ownClient.idLabel}
            </label>
            <input
              id={`sync-client-id-${provider}`}
              className="sync-input"
              autoComplete="off"
              spellCheck={false}
              placeholder="…apps.googleusercontent.com"
              value={ownId}
              aria-invalid={ownTried && ownProblem !== null}
              onChange={(event) => setOwnIdTyped(event.target.value)}
            />
            <label className="sync-field-label" htmlFor={`sync-client-secret-${provider}`}>
              {texts.ownClient.secretLabel}
            </label>
            <input
              id={`sync-client-secret-${provider}`}
              type="password"
              className="sync-input"
              autoComplete="off"
              placeholder={ownStored.data?.hasSecret ? texts.ownClient.secretSaved : ""}
              value={ownSecret}
              onChange={(event) => setOwnSecret(event.target.value)}
            />
            {ownTried && ownProblem !== null && (
              <p className="sync-error" role="alert">
                {ownProblem === "missing" ? texts.ownClient.idMissing : texts.ownClient.idSpaces}
              </p>
            )}
          </div>
        )}
        <div className="sync-actions">
          <button type="button" className="accent-glass-button" disabled={connect.isPending} onClick={startConnect}>
            {connect.isPending
              ? texts.connect.connecting
              : failure
                ? texts.connect.retry
                : interpolate(texts.connect.button, { provider: label })}
          </button>
        </div>
        {failureText && (
          <div className="sync-error" role="alert">
            <p>{failureText}</p>
            {(failureName === "SignInTimeoutError" || failureName === "SignInNetworkError") && (
              <p className="sync-note">{texts.connect.troubleshootHint}</p>
            )}
          </div>
        )}
      </div>
    );
  }

  const restoreDialog = restore && (
    <RestoreDialogs
      provider={provider}
      label={label}
      restore={restore}
      unlockBusy={unlock.isPending}
      unlockError={unlock.error ? messageOf(unlock.error) : null}
      onUnlock={(passphrase) => unlock.mutate(passphrase)}
      onStart={() => {
        setRestore({ ...restore, started: true });
        run.mutate("pull-only");
      }}
      onClose={() => {
        unlock.reset();
        setRestore(null);
      }}
      active={active}
      latest={latest}
    />
  );

  if (!unlocked) {
    const needsSetup = status.data?.needsSetup === true;
    if (needsSetup) {
      const submitSetup = (event: FormEvent) => {
        event.preventDefault();
        if (setup.isPending) return;
        if (setupMode === "e2ee" && setupPassphrase.trim() === "") return;
        setup.mutate({ mode: setupMode, passphrase: setupPassphrase });
      };
      return (
        <form className="sync-section" onSubmit={submitSetup}>
          <h4 className="sync-panel__title">{texts.setup.title}</h4>
          <p>{interpolate(texts.setup.intro, { provider: label })}</p>
          <fieldset className="sync-modes">
            <legend className="sync-field-label">{texts.connect.modeLabel}</legend>
            <label className="sync-mode">
              <input type="radio" name={`sync-mode-${provider}`} checked={setupMode === "standard"} onChange={() => setSetupMode("standard")} />
              <span>
                <strong>{texts.connect.modeStandardLabel}</strong>
                <span className="sync-note">{interpolate(texts.connect.modeStandardDescription, { provider: label })}</span>
                <span className="sync-note sync-note--quiet">{interpolate(texts.connect.modeStandardCaveat, { provider: label })}</span>
              </span>
            </label>
            <label className="sync-mode">
              <input type="radio" name={`sync-mode-${provider}`} checked={setupMode === "e2ee"} onChange={() => setSetupMode("e2ee")} />
              <span>
                <strong>{texts.connect.modeE2eeLabel}</strong>
                <span className="sync-note">{texts.connect.modeE2eeDescription}</span>
              </span>
            </label>
          </fieldset>
          {setupMode === "e2ee" && (
            <>
              <label className="sync-field-label" htmlFor={`sync-setup-pass-${provider}`}>
                {texts.connect.passphraseLabel}
              </label>
              <input
                id={`sync-setup-pass-${provider}`}
                type="password"
                className="sync-input"
                autoComplete="new-password"
                placeholder={texts.connect.passphrasePlaceholder}
                value={setupPassphrase}
                onChange={(event) => setSetupPassphrase(event.target.value)}
              />
              <p className="sync-note sync-note--quiet">{texts.connect.passphraseHint}</p>
              <div className="sync-alert sync-alert--danger">
                <p className="sync-alert__title">{texts.connect.warningTitle}</p>
                <p>{texts.connect.warningBody}</p>
                <p>{texts.connect.warningOtherDevices}</p>
              </div>
            </>
          )}
          {setup.error && <p className="sync-error" role="alert">{messageOf(setup.error)}</p>}
          <div className="sync-actions">
            <button type="submit" className="accent-glass-button" disabled={setup.isPending}>
              {setup.isPending ? texts.setup.saving : texts.setup.button}
            </button>
          </div>
        </form>
      );
    }
    if (status.data?.securityMode === "standard") {
      return (
        <div className="sync-section">
          <p>{texts.unlock.standardFailedIntro}</p>
          {unlock.error && <p className="sync-error" role="alert">{messageOf(unlock.error)}</p>}
          <div className="sync-actions">
            <button type="button" className="accent-glass-button" disabled={unlock.isPending} onClick={() => unlock.mutate(undefined)}>
              {unlock.isPending ? texts.unlock.unlocking : texts.unlock.standardRetry}
            </button>
          </div>
        </div>
      );
    }
    const submitUnlock = (event: FormEvent) => {
      event.preventDefault();
      if (unlockPassphrase.trim() === "" || unlock.isPending) return;
      unlock.mutate(unlockPassphrase);
    };
    return (
      <div className="sync-section">
        {restoreDialog}
        {!restore && (
          <form onSubmit={submitUnlock} className="sync-section">
            <p>{interpolate(texts.unlock.intro, { provider: label })}</p>
            <input
              type="password"
              className="sync-input"
              autoComplete="current-password"
              aria-label={texts.unlock.passphrasePlaceholder}
              placeholder={texts.unlock.passphrasePlaceholder}
              value={unlockPassphrase}
              onChange={(event) => setUnlockPassphrase(event.target.value)}
            />
            <p className="sync-note sync-note--quiet">{texts.unlock.hint}</p>
            {unlock.error && <p className="sync-error" role="alert">{messageOf(unlock.error)}</p>}
            <div className="sync-actions">
              <button type="submit" className="accent-glass-button" disabled={unlock.isPending}>
                {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
              </button>
            </div>
          </form>
        )}
      </div>
    );
  }

  return (
    <>
      {restoreDialog}
      {firstSync && (
        <FirstSyncDialog
          provider={provider}
          label={label}
          started={firstSync.started}
          active={active}
          latest={latest}
          preflight={{ report: preflight.data ?? null, checking: preflight.isPending, error: preflight.error ? messageOf(preflight.error) : null }}
          onRecheck={() => preflight.mutate()}
          onStart={() => {
            setFirstSync({ started: true });
            run.mutate("sync");
          }}
          onClose={() => setFirstSync(null)}
        />
      )}
      {confirm === "force-pull" && (
        <ForcePullDialog
          label={label}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            startRun("force-pull");
          }}
        />
      )}
      {confirm === "force-push" && (
        <ForcePushDialog
          label={label}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            startRun("force-push");
          }}
        />
      )}
      <MainView
        provider={provider}
        label={label}
        ready={ready}
        active={active}
        activity={activity}
        latest={latest}
        locale={locale}
        preflightOpen={preflightOpen}
        preflight={{ report: preflight.data ?? null, checking: preflight.isPending, error: preflight.error ? messageOf(preflight.error) : null }}
        onSyncNow={(hasNews) => (hasNews ? startRun("sync") : startPreflight())}
        onRecheck={startPreflight}
        onClosePreflight={() => setPreflightOpen(false)}
        onStartRun={startRun}
        onStop={() => void cancelSync(provider)}
        disconnecting={disconnect.isPending}
        disconnectError={disconnect.error ? messageOf(disconnect.error) : null}
        onDisconnect={() => disconnect.mutate()}
        onAutoChange={(on) => setAuto.mutate(on)}
        onConfirm={setConfirm}
      />
    </>
  );
}

interface PreflightView {
  report: PreflightReport | null;
  checking: boolean;
  error: string | null;
}

function useAccountEmail(provider: string, enabled: boolean) {
  return useQuery({
    queryKey: syncQueryKeys.email(provider),
    queryFn: () => getConnectedAccountEmail(provider),
    enabled,
    staleTime: 5 * 60_000,
    retry: false,
  });
}

/** The words after a run: what it did, or that it was stopped. */
function useRunOutcomeText(latest: RunView | null): string | null {
  const { t } = useI18n();
  if (!latest) return null;
  if (latest.status === "success" && latest.data) {
    const { pushed, skipped, pulled, pulledFiles } = latest.data;
    if (latest.mode === "pull-only" || latest.mode === "force-pull") {
      return interpolate(t.sync.pullDone, { rows: pulled, files: pulledFiles });
    }
    return skipped > 0
      ? interpolate(t.sync.run.doneSkipped, { pushed, skipped, pulled })
      : interpolate(t.sync.run.done, { pushed, pulled });
  }
  if (latest.status === "error" && errorName(latest.error) === "SyncAbortedError") return t.sync.run.stopped;
  return null;
}

function RestoreDialogs({
  provider,
  label,
  restore,
  unlockBusy,
  unlockError,
  onUnlock,
  onStart,
  onClose,
  active,
  latest,
}: {
  provider: string;
  label: string;
  restore: RestoreStep;
  unlockBusy: boolean;
  unlockError: string | null;
  onUnlock: (passphrase: string) => void;
  onStart: () => void;
  onClose: () => void;
  active: boolean;
  latest: RunView | null;
}) {
  const { t } = useI18n();
  const texts = t.sync.restore;
  const email = useAccountEmail(provider, restore.step === "restore");
  const activity = useSyncActivity(provider);
  const outcome = useRunOutcomeText(latest);
  if (restore.step === "unlock") {
    return <UnlockForRestoreDialog count={restore.count} busy={unlockBusy} error={unlockError} onUnlock={onUnlock} onCancel={onClose} />;
  }
  const finished = restore.started && !active;
  const greeting = email.data
    ? interpolate(t.sync.firstSync.connectedAs, { provider: label, email: email.data })
    : interpolate(t.sync.firstSync.connected, { provider: label });
  return (
    <RunDialog
      title={texts.title}
      greeting={greeting}
      running={restore.started && active}
      finished={finished}
      onClose={onClose}
      body={
        !restore.started && (
          <>
            <p className="sync-note">
              {restore.count > 0 ? interpolate(texts.readyWithCount, { count: restore.count }) : texts.ready}
            </p>
            <p className="sync-note sync-note--quiet">{interpolate(texts.hint, { provider: label })}</p>
          </>
        )
      }
      footerStart={
        <button type="button" className="accent-glass-button dialog-button" disabled={active} onClick={onStart}>
          {texts.start}
        </button>
      }
    >
      {restore.started && active && (
        <SyncProgressPanel provider={provider} label={label} activity={activity} onStop={() => void cancelSync(provider)} />
      )}
      {finished && latest?.status === "error" && errorName(latest.error) !== "SyncAbortedError" && (
        <p className="sync-error" role="alert">{messageOf(latest.error)}</p>
      )}
      {finished && outcome && <p className="sync-note">{outcome}</p>}
    </RunDialog>
  );
}

function FirstSyncDialog({
  provider,
  label,
  started,
  active,
  latest,
  preflight,
  onRecheck,
  onStart,
  onClose,
}: {
  provider: string;
  label: string;
  started: boolean;
  active: boolean;
  latest: RunView | null;
  preflight: PreflightView;
  onRecheck: () => void;
  onStart: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const email = useAccountEmail(provider, true);
  const activity = useSyncActivity(provider);
  const outcome = useRunOutcomeText(latest);
  const finished = started && !active;
  const greeting = email.data
    ? interpolate(t.sync.firstSync.connectedAs, { provider: label, email: email.data })
    : interpolate(t.sync.firstSync.connected, { provider: label });
  return (
    <RunDialog title={t.sync.firstSync.title} greeting={greeting} running={started && active} finished={finished} onClose={onClose} footerStart={null}>
      {!started && (
        <SyncPreflightPanel
          label={label}
          report={preflight.report}
          checking={preflight.checking}
          error={preflight.error}
          running={active}
          resumes={false}
          onRecheck={onRecheck}
          onStart={onStart}
        />
      )}
      {started && active && (
        <SyncProgressPanel provider={provider} label={label} activity={activity} onStop={() => void cancelSync(provider)} />
      )}
      {finished && latest?.status === "error" && errorName(latest.error) !== "SyncAbortedError" && (
        <p className="sync-error" role="alert">{messageOf(latest.error)}</p>
      )}
      {finished && outcome && <p className="sync-note">{outcome}</p>}
    </RunDialog>
  );
}

const UPLOAD_CAUSE_KEYS: Record<SyncErrorClass, "causeRateLimited" | "causeConnection" | "causeFull" | "causeAuth" | "causeFiles"> = {
  rate_limited: "causeRateLimited",
  transient: "causeConnection",
  quota_exceeded: "causeFull",
  auth: "causeAuth",
  fatal: "causeFiles",
};

interface MainViewProps {
  provider: string;
  label: string;
  ready: boolean;
  active: boolean;
  activity: ReturnType<typeof useSyncActivity>;
  latest: RunView | null;
  locale: string;
  preflightOpen: boolean;
  preflight: PreflightView;
  onSyncNow: (hasNews: boolean) => void;
  onRecheck: () => void;
  onClosePreflight: () => void;
  onStartRun: (mode: SyncMode) => void;
  onStop: () => void;
  disconnecting: boolean;
  disconnectError: string | null;
  onDisconnect: () => void;
  onAutoChange: (on: boolean) => void;
  onConfirm: (action: "force-pull" | "force-push") => void;
}

function MainView(props: MainViewProps) {
  const { provider, label, ready, active, activity, latest, locale } = props;
  const { t } = useI18n();
  const texts = t.sync;
  const email = useAccountEmail(provider, ready);
  const device = useDeviceInfo();
  const lastSynced = useLastSyncedAt(provider);
  const unfinished = useUnfinishedWork(provider);
  const autoEnabled = useAutoSyncEnabled();
  const quota = useQuery({
    queryKey: syncQueryKeys.quota(provider),
    queryFn: async () => getDriveClient(provider).getStorageQuota(await getAccessToken(provider)),
    enabled: ready,
    staleTime: 60_000,
    retry: false,
  });
  const news = useQuery({
    queryKey: syncQueryKeys.news(provider),
    queryFn: () => checkRemoteNews(provider),
    enabled: ready,
    staleTime: 15_000,
    retry: false,
  });
  const outcome = useRunOutcomeText(active ? null : latest);
  const hasNews = news.data?.hasNewFromOtherDevice === true;

  // Last sync: the drive's record when there is one, else this device's own.
  const manifest = news.data?.manifest ?? null;
  const lastText = manifest?.lastSyncedAt ?? lastSynced.data ?? null;
  const lastMs = lastText ? parseStoredTime(lastText) : Number.NaN;
  const lastShown = Number.isNaN(lastMs)
    ? texts.status.never
    : `${formatLocalStamp(lastMs)} (${formatRelativeTime(lastMs, Date.now(), locale)})`;

  // What the last run left behind, unless a run is going or the last one ended well or by a stop.
  const lastError = latest?.status === "error" ? latest.error : null;
  const lastErrorName = errorName(lastError);
  const records = unfinished.data;
  const forcePushPending = !active && records?.forcePush != null;
  const bannersAllowed = !active && latest?.status !== "success" && lastErrorName !== "SyncAbortedError" && !forcePushPending;
  const interruptedNow = lastErrorName === "SyncInterruptedError" ? (lastError as Error & { errorClass: SyncErrorClass; doneFiles: number; totalFiles: number; remainingFiles: number }) : null;
  const uploadBanner = bannersAllowed && (interruptedNow || records?.upload)
    ? { errorClass: interruptedNow?.errorClass ?? records?.upload?.errorClass ?? "fatal", counts: interruptedNow }
    : null;
  const pullNow = lastErrorName === "SyncPullError" ? (lastError as Error & { doneItems: number; totalItems: number }) : null;
  const pullBanner = bannersAllowed && !uploadBanner && (pullNow || records?.pull) ? { now: pullNow, forced: records?.pull?.force === true } : null;
  const insufficientReport: PreflightReport | null =
    !active && lastErrorName === "InsufficientStorageError" ? (lastError as Error & { report: PreflightReport }).report : null;
  const shownError =
    !active && lastError && !["SyncAbortedError", "SyncInterruptedError", "SyncPullError", "InsufficientStorageError"].includes(lastErrorName)
      ? messageOf(lastError)
      : null;

  const storage = (() => {
    if (quota.isPending) return <p className="sync-note">{texts.quota.loading}</p>;
    if (quota.isError || !quota.data) return <p className="sync-note">{texts.quota.unavailable}</p>;
    const { limitBytes, usedBytes, freeBytes } = quota.data;
    if (limitBytes === null) {
      return <p className="sync-note">{interpolate(texts.quota.noLimit, { used: formatSize(usedBytes, locale) })}</p>;
    }
    const share = Math.min(1, Math.max(0, usedBytes / limitBytes));
    return (
      <>
        <p className="sync-note">{interpolate(texts.quota.free, { free: formatSize(freeBytes ?? 0, locale) })}</p>
        <div className="sync-bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(share * 100)}>
          <div
            className={share >= STORAGE_WARNING_SHARE ? "sync-bar__fill sync-bar__fill--danger" : "sync-bar__fill"}
            style={{ width: `${share * 100}%` }}
          />
        </div>
        <p className="sync-note sync-note--quiet">
          {interpolate(texts.quota.usedOfLimit, { used: formatSize(usedBytes, locale), limit: formatSize(limitBytes, locale) })}
        </p>
      </>
    );
  })();

  const syncLabel = active ? texts.syncing : props.preflight.checking && props.preflightOpen ? texts.preflight.checking : hasNews ? texts.news.action : texts.syncNow;

  return (
    <div className="sync-section">
      {hasNews && !active && (
        <div className="sync-alert sync-alert--news" role="status">
          <span className="sync-badge">{texts.news.badge}</span>
          <span>
            {interpolate(texts.news.message, { device: manifest?.lastSyncedBy.deviceName ?? "" })} {texts.news.hint}
          </span>
        </div>
      )}

      <dl className="sync-status">
        <div>
          <dt className="sync-sr-only">{texts.status.connected}</dt>
          <dd>{email.data ? interpolate(texts.status.connectedAs, { email: email.data }) : texts.status.connected}</dd>
        </div>
        <div>
          <dt>{texts.status.lastSync}</dt>
          <dd>{lastShown}</dd>
        </div>
        {manifest && (
          <div>
            <dt>{texts.status.syncedBy}</dt>
            <dd>
              {manifest.lastSyncedBy.deviceName} ({manifest.lastSyncedBy.deviceId.slice(0, 8)})
            </dd>
          </div>
        )}
        <div>
          <dt>{texts.status.thisDevice}</dt>
          <dd>{device.data?.deviceName ?? "…"}</dd>
        </div>
        <div>
          <dt>{texts.status.scope}</dt>
          <dd>{texts.policy.full}</dd>
        </div>
      </dl>

      <div className="sync-storage">
        <h4 className="sync-panel__title">{texts.quota.title}</h4>
        {storage}
      </div>

      <div className="sync-actions">
        <button type="button" className="accent-glass-button" disabled={active || (props.preflight.checking && props.preflightOpen)} onClick={() => props.onSyncNow(hasNews)}>
          {syncLabel}
        </button>
        <button type="button" className="settings-button" disabled={props.disconnecting} onClick={props.onDisconnect}>
          {props.disconnecting ? texts.disconnect.disconnecting : texts.disconnect.button}
        </button>
      </div>
      {props.disconnectError && <p className="sync-error" role="alert">{props.disconnectError}</p>}

      <div className="sync-auto">
        <ToggleSwitch
          label={texts.autoSync.label}
          checked={autoEnabled.data ?? true}
          onChange={props.onAutoChange}
        />
        <div>
          <p className="sync-field-label">{texts.autoSync.label}</p>
          <p className="sync-note sync-note--quiet">{texts.autoSync.caption}</p>
        </div>
      </div>

      <SyncProgressPanel provider={provider} label={label} activity={activity} onStop={props.onStop} />

      {uploadBanner && (
        <div className="sync-alert sync-alert--warning" role="status">
          <p className="sync-alert__title">{texts.run.interruptedTitle}</p>
          <p>{interpolate(texts.run[UPLOAD_CAUSE_KEYS[uploadBanner.errorClass]], { provider: label })}</p>
          <p>
            {uploadBanner.counts
              ? interpolate(texts.run.counts, {
                  done: uploadBanner.counts.doneFiles,
                  total: uploadBanner.counts.totalFiles,
                  remaining: uploadBanner.counts.remainingFiles,
                })
              : texts.run.earlier}
          </p>
          {uploadBanner.errorClass !== "auth" && (
            <button type="button" className="settings-button" onClick={() => props.onStartRun("sync")}>
              {texts.run.retry}
            </button>
          )}
        </div>
      )}
      {pullBanner && (
        <div className="sync-alert sync-alert--warning" role="status">
          <p className="sync-alert__title">{texts.run.pullInterruptedTitle}</p>
          <p>
            {pullBanner.now
              ? interpolate(texts.run.pullCounts, { done: pullBanner.now.doneItems, total: pullBanner.now.totalItems })
              : pullBanner.forced
                ? texts.run.pullEarlierForced
                : texts.run.pullEarlier}
          </p>
          <button type="button" className="settings-button" onClick={() => props.onStartRun("sync")}>
            {texts.run.retry}
          </button>
        </div>
      )}
      {forcePushPending && (
        <div className="sync-alert sync-alert--warning" role="status">
          <p>{interpolate(texts.forcePush.interrupted, { provider: label })}</p>
          <button type="button" className="settings-button" onClick={() => props.onStartRun("sync")}>
            {texts.run.retry}
          </button>
        </div>
      )}

      {(props.preflightOpen || insufficientReport) && !active && (
        <SyncPreflightPanel
          label={label}
          report={props.preflightOpen ? props.preflight.report : insufficientReport}
          checking={props.preflightOpen && props.preflight.checking}
          error={props.preflightOpen ? props.preflight.error : null}
          running={active}
          resumes={records?.upload != null}
          onRecheck={props.onRecheck}
          onClose={props.onClosePreflight}
          onStart={() => props.onStartRun("sync")}
        />
      )}

      {outcome && <p className="sync-note sync-result" role="status">{outcome}</p>}
      {shownError && <p className="sync-error" role="alert">{shownError}</p>}

      <details className="sync-troubleshooting">
        <summary>{texts.troubleshooting.title}</summary>
        <div className="sync-recovery">
          <p className="sync-field-label">{texts.forcePull.title}</p>
          <p className="sync-note sync-note--quiet">{interpolate(texts.forcePull.caption, { provider: label })}</p>
          <button type="button" className="settings-button" disabled={active} onClick={() => props.onConfirm("force-pull")}>
            {texts.forcePull.button}
          </button>
        </div>
        <div className="sync-recovery">
          <p className="sync-field-label">{interpolate(texts.forcePush.title, { provider: label })}</p>
          <p className="sync-note sync-note--quiet">{interpolate(texts.forcePush.caption, { provider: label })}</p>
          <button type="button" className="danger-button" disabled={active} onClick={() => props.onConfirm("force-push")}>
            {texts.forcePush.button}
          </button>
        </div>
      </details>
    </div>
  );
}
