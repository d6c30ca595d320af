import { interpolate, useI18n } from "../../shared/i18n";
import { formatSize, shownPercent } from "./syncFormat";
import { syncRunRegistry, type SyncActivitySnapshot } from "./syncRunRegistry";

interface SyncProgressPanelProps {
  provider: string;
  label: string;
  activity: SyncActivitySnapshot;
  onStop: () => void;
}

/** What the provider's run is doing; hidden while idle. */
export function SyncProgressPanel({ provider, label, activity, onStop }: SyncProgressPanelProps) {
  const stopping = activity.stopping;
  const { t, locale } = useI18n();
  const texts = t.sync.run;
  if (activity.phase === "idle") return null;
  const { phase, stage, progress, pull } = activity;

  let heading: string;
  if (phase === "clearing") {
    heading = interpolate(t.sync.forcePush.clearing, { provider: label, done: pull?.doneItems ?? 0, total: pull?.totalItems ?? 0 });
  } else if (phase === "downloading") {
    heading = pull && pull.totalItems > 0
      ? interpolate(texts.downloadingProgress, { done: pull.doneItems, total: pull.totalItems })
      : texts.downloading;
  } else if (stage === "metadata") {
    heading = texts.stageMetadata;
  } else if (stage === "files" && progress) {
    heading = interpolate(texts.stageFiles, { done: progress.doneFiles, total: progress.totalFiles });
  } else {
    heading = texts.preparing;
  }

  const paused = activity.paused;
  const showBar = phase === "uploading" && progress !== null;
  const percent = progress ? shownPercent(progress.percent) : 0;
  // Uploads and downloads both wait before trying again, and both say so.
  const notice = (phase === "uploading" ? progress?.notice : pull?.notice) ?? null;

  return (
    <div className="sync-panel sync-progress" role="status" aria-live="polite">
      <p className="sync-progress__heading">{heading}</p>
      {showBar && progress && (
        <>
          <div className="sync-bar" aria-hidden="true">
            <div className="sync-bar__fill" style={{ width: `${percent}%` }} />
          </div>
          <p className="sync-note">
            {interpolate(texts.progress, {
              done: progress.doneFiles,
              total: progress.totalFiles,
              doneSize: formatSize(progress.doneBytes, locale),
              totalSize: formatSize(progress.totalBytes, locale),
              percent,
            })}
          </p>
          {progress.skippedFiles > 0 && <p className="sync-note">{texts.resumeNote}</p>}
          {progress.state === "pausing" && <p className="sync-note">{texts.pausing}</p>}
          {progress.state === "paused" && <p className="sync-note">{texts.paused}</p>}
        </>
      )}
      {notice && (
        <p className="sync-note sync-note--warning">
          {interpolate(notice.errorClass === "rate_limited" ? texts.waitingRateLimit : texts.waitingConnection, {
            provider: label,
            seconds: notice.seconds,
          })}
        </p>
      )}
      <div className="sync-actions">
        {phase === "uploading" && stage === "files" && (
          <button
            type="button"
            className="settings-button"
            disabled={stopping}
            onClick={() => (paused ? syncRunRegistry.resume(provider) : syncRunRegistry.pause(provider))}
          >
            {paused ? texts.resume : texts.pause}
          </button>
        )}
        <button type="button" className="settings-button" disabled={stopping} onClick={onStop}>
          {stopping ? texts.stopping : texts.stop}
        </button>
      </div>
    </div>
  );
}
