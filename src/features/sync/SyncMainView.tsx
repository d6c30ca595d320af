// A connected, unlocked drive's section: syncing now with its pre-flight and
// progress, the drive's storage, the last sync, what an interrupted run left,
// automatic sync, and the recovery actions.

import { useState } from "react";
import { useQuery } from "@tanstack/react-query";

import { interpolate, useI18n } from "../../shared/i18n";
import { ToggleSwitch } from "../../shared/ui";
import { getAccessToken } from "./auth";
import { getDriveClient } from "./drives";
import { messageOf } from "./errors";
import { DisconnectDialog } from "./SyncDialogs";
import type { PreflightReport } from "./preflightReport";
import { checkRemoteNews, type SyncMode } from "./runSync";
import type { useSyncActivity } from "./syncActivity";
import { formatLocalStamp, formatRelativeTime, formatSize, parseStoredTime, STORAGE_WARNING_SHARE } from "./syncFormat";
import { SyncPreflightPanel } from "./SyncPreflightPanel";
import { SyncProgressPanel } from "./SyncProgressPanel";
import { syncQueryKeys, useAutoSyncEnabled, useDeviceInfo, useLastSyncedAt, useUnfinishedWork } from "./syncQueries";
import type { SyncErrorClass } from "./transfer/errorClass";
import { errorName, useAccountEmail, useRunOutcomeText, type PreflightView, type RunView } from "./useSyncProviderController";

const UPLOAD_CAUSE_KEYS: Record<SyncErrorClass, "causeRateLimited" | "causeConnection" | "causeFull" | "causeAuth" | "causeFiles"> = {
  rate_limited: "causeRateLimited",
  transient: "causeConnection",
  quota_exceeded: "causeFull",
  auth: "causeAuth",
  fatal: "causeFiles",
};

export interface MainViewProps {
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

export function MainView(props: MainViewProps) {
  const { provider, label, ready, active, activity, latest, locale } = props;
  const { t } = useI18n();
  const texts = t.sync;
  const email = useAccountEmail(provider, ready);
  const device = useDeviceInfo();
  const lastSynced = useLastSyncedAt(provider);
  const unfinished = useUnfinishedWork(provider);
  const autoEnabled = useAutoSyncEnabled();
  const [confirmDisconnect, setConfirmDisconnect] = useState(false);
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
  const pullNow =
    lastErrorName === "SyncPullError" ? (lastError as Error & { doneItems: number; totalItems: number; errorClass: SyncErrorClass }) : null;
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
      {news.data?.overwriteBy && !active && (
        <div className="sync-alert" role="status">
          <span>{interpolate(texts.news.overwriteUnderway, { provider: label, device: news.data.overwriteBy })}</span>
        </div>
      )}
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
        <button type="button" className="settings-button" disabled={props.disconnecting} onClick={() => setConfirmDisconnect(true)}>
          {props.disconnecting ? texts.disconnect.disconnecting : texts.disconnect.button}
        </button>
      </div>
      {confirmDisconnect && (
        <DisconnectDialog
          label={label}
          onCancel={() => setConfirmDisconnect(false)}
          onConfirm={() => {
            setConfirmDisconnect(false);
            props.onDisconnect();
          }}
        />
      )}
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
          {uploadBanner.errorClass === "auth" && <p>{interpolate(texts.run.causeAuthDetail, { provider: label })}</p>}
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
          {/* A sign-in refused even after it was renewed: trying again cannot help, reconnecting can. */}
          {pullBanner.now?.errorClass === "auth" ? (
            <>
              <p>{interpolate(texts.run.causeAuth, { provider: label })}</p>
              <p>{interpolate(texts.run.causeAuthDetail, { provider: label })}</p>
            </>
          ) : (
            <button type="button" className="settings-button" onClick={() => props.onStartRun("sync")}>
              {texts.run.retry}
            </button>
          )}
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
