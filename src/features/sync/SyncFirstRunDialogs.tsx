// The dialogs of a drive's first run on this device: restoring a library the
// drive already holds, and the first backup of this one.

import { interpolate, useI18n } from "../../shared/i18n";
import { messageOf } from "./errors";
import { cancelSync } from "./runSync";
import { RunDialog, UnlockForRestoreDialog } from "./SyncDialogs";
import { useSyncActivity } from "./syncActivity";
import { SyncPreflightPanel } from "./SyncPreflightPanel";
import { SyncProgressPanel } from "./SyncProgressPanel";
import {
  errorName,
  useAccountEmail,
  useRunOutcomeText,
  type PreflightView,
  type RestoreStep,
  type RunView,
} from "./useSyncProviderController";

export function RestoreDialogs({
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

export function FirstSyncDialog({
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
