import { interpolate, useI18n } from "../../shared/i18n";
import type { PreflightReport } from "./preflightReport";
import { formatDuration, formatSize } from "./syncFormat";

interface SyncPreflightPanelProps {
  label: string;
  report: PreflightReport | null;
  checking: boolean;
  error: string | null;
  running: boolean;
  /** Whether an upload left unfinished is carried on by this sync. */
  resumes: boolean;
  onRecheck: () => void;
  onClose?: () => void;
  onStart: () => void;
}

/** "Before you sync": what would go up, whether it fits, and about how long it takes. */
export function SyncPreflightPanel({ label, report, checking, error, running, resumes, onRecheck, onClose, onStart }: SyncPreflightPanelProps) {
  const { t, locale } = useI18n();
  const texts = t.sync.preflight;
  const size = (bytes: number) => formatSize(bytes, locale);
  const insufficient = report?.status === "insufficient_storage";
  const lookupFailed = report?.quotaIssue === "lookup_failed";

  return (
    <div className="sync-panel sync-preflight">
      <h4 className="sync-panel__title">{texts.title}</h4>
      {checking && <p className="sync-note">{texts.checking}</p>}
      {!checking && error && <p className="sync-error" role="alert">{error}</p>}
      {!checking && report && (
        <>
          {report.pendingFileCount > 0 ? (
            <>
              <p className="sync-note" title={interpolate(texts.sizeTotalHint, { size: size(report.totalBytes) })}>
                {interpolate(texts.size, {
                  size: size(report.pendingBytes),
                  pending: report.pendingFileCount,
                  total: report.totalFileCount,
                })}
              </p>
              <p className="sync-note">
                {report.quota === null
                  ? texts.freeSpaceUnknown
                  : report.driveFreeBytes === null
                    ? texts.freeSpaceNoLimit
                    : interpolate(texts.freeSpace, { free: size(report.driveFreeBytes) })}
              </p>
              <p className="sync-note">
                {interpolate(texts.estimate, { duration: formatDuration(report.estimatedSeconds, locale) })}
              </p>
              {report.estimateIsRough && <p className="sync-note sync-note--quiet">{texts.estimateRough}</p>}
              {resumes && <p className="sync-note sync-note--quiet">{t.sync.run.resumeNote}</p>}
            </>
          ) : (
            <p className="sync-note">{texts.nothingToUpload}</p>
          )}
          {insufficient && (
            <div className="sync-alert sync-alert--danger" role="alert">
              <p className="sync-alert__title">{interpolate(texts.insufficientTitle, { provider: label })}</p>
              <p>
                {interpolate(texts.insufficientBody, {
                  provider: label,
                  needed: size(report.pendingBytes),
                  free: size(report.driveFreeBytes ?? 0),
                  shortfall: size(report.shortfallBytes),
                })}
              </p>
            </div>
          )}
          {report.status === "quota_unknown" && (
            <p className="sync-note sync-note--quiet">
              {interpolate(report.quotaIssue === "no_limit" ? texts.noLimitNote : texts.lookupFailedNote, { provider: label })}
            </p>
          )}
          {report.missingFileCount > 0 && (
            <p className="sync-note">{interpolate(texts.missingFiles, { count: report.missingFileCount })}</p>
          )}
        </>
      )}
      <div className="sync-actions">
        {(insufficient || lookupFailed) && !checking && (
          <button type="button" className="settings-button" onClick={onRecheck}>
            {texts.recheck}
          </button>
        )}
        {onClose && (
          <button type="button" className="settings-button" onClick={onClose}>
            {texts.close}
          </button>
        )}
        <button
          type="button"
          className="accent-glass-button"
          disabled={checking || running || insufficient || (!report && !error)}
          onClick={onStart}
        >
          {texts.start}
        </button>
      </div>
    </div>
  );
}
