// One drive's section of the sync page: connecting, the first backup's
// protection, unlocking, restoring, and — once unlocked — syncing with its
// progress, storage, status, automatic sync and the recovery actions.

import { useI18n } from "../../shared/i18n";
import { retryUnlockAndRecord } from "../../ipc/secureStorageUnlockState";
import { messageOf } from "./errors";
import { cancelSync } from "./runSync";
import { ForcePullDialog, ForcePushDialog } from "./SyncDialogs";
import { FirstSyncDialog, RestoreDialogs } from "./SyncFirstRunDialogs";
import { MainView } from "./SyncMainView";
import { SyncConnectView, SyncSetupView, SyncUnlockView } from "./SyncSignInViews";
import { useSyncProviderController } from "./useSyncProviderController";

export function SyncProviderSection({ provider, label }: { provider: string; label: string }) {
  const { t, locale } = useI18n();
  const texts = t.sync;
  const controller = useSyncProviderController(provider);
  const {
    status,
    storeStatus,
    connected,
    unlocked,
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
    preflight,
    startPreflight,
    unlock,
    disconnect,
    setAuto,
    startRun,
  } = controller;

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
  if (!connected) return <SyncConnectView provider={provider} label={label} controller={controller} />;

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
    if (needsSetup) return <SyncSetupView provider={provider} label={label} controller={controller} />;
    return <SyncUnlockView label={label} controller={controller} restoreDialog={restoreDialog} />;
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
