// The status box of the background translation queue.
import { useMemo } from "react";

import { interpolate, pluralText, useDictionary, useI18n } from "../../../shared/i18n";
import { useBackgroundTranslation, type BackgroundTranslationState } from "../../translation";
import { findTranslationLanguage } from "../../preferences";
import { languageDisplayNames } from "./languageSearch";
import { backgroundStatusView, batchPreview, type BackgroundStatusKind } from "./backgroundStatusView";

export interface BackgroundTranslationStatusProps {
  toggleOn: boolean;
  language: string;
}

export function BackgroundTranslationStatus({ toggleOn, language }: BackgroundTranslationStatusProps) {
  const { state, pause, resume, retryFailed } = useBackgroundTranslation();
  return (
    <BackgroundTranslationStatusBox
      state={state}
      toggleOn={toggleOn}
      language={language}
      onPause={pause}
      onResume={resume}
      onRetryFailed={retryFailed}
    />
  );
}

export interface BackgroundTranslationStatusBoxProps extends BackgroundTranslationStatusProps {
  state: BackgroundTranslationState;
  onPause: () => void;
  onResume: () => void;
  onRetryFailed: () => void;
}

/** The box itself, given the queue's state and actions. */
export function BackgroundTranslationStatusBox({
  state,
  toggleOn,
  language,
  onPause,
  onResume,
  onRetryFailed,
}: BackgroundTranslationStatusBoxProps) {
  const t = useDictionary();
  const { locale } = useI18n();
  const texts = t.translationSettings.backgroundStatus;
  const view = backgroundStatusView(state, toggleOn);
  const numbers = useMemo(() => new Intl.NumberFormat(locale), [locale]);
  const percents = useMemo(() => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }), [locale]);
  const languageName = useMemo(
    () => languageDisplayNames(locale)(language) ?? findTranslationLanguage(language)?.native ?? language,
    [locale, language],
  );
  if (view.kind === "hidden") return null;

  const remaining = view.total - view.done;
  const failedText =
    view.failed > 0 ? pluralText(texts, "failedNote", view.failed, locale, numbers.format(view.failed)) : null;
  const percentText = percents.format(view.percent);
  const progressText = interpolate(texts.progress, {
    done: numbers.format(view.done),
    total: numbers.format(view.total),
    percent: percentText,
  });

  const lines: Record<Exclude<BackgroundStatusKind, "hidden">, { badge: string; text: string; button?: [string, () => void] }> = {
    running: { badge: texts.runningBadge, text: progressText, button: [texts.pause, onPause] },
    paused_by_vision: { badge: texts.pausedByVisionBadge, text: texts.pausedByVision },
    waiting_for_model: { badge: texts.waitingForModelBadge, text: texts.waitingForModel },
    waiting_retry: {
      badge: texts.waitingRetryBadge,
      text: pluralText(texts, "waitingRetry", remaining, locale, numbers.format(remaining)),
    },
    paused_by_user: {
      badge: texts.pausedByUserBadge,
      text: pluralText(texts, "pausedByUser", remaining, locale, numbers.format(remaining)),
      button: [texts.resume, onResume],
    },
    completed: {
      badge: texts.completedBadge,
      // Tags given up on are not translated: the line says so instead of "all".
      text: failedText ?? interpolate(texts.completed, { language: languageName }),
    },
  };
  const line = lines[view.kind];
  const completed = view.kind === "completed";

  return (
    <div className="background-status" role="status" aria-live="polite">
      <div className="background-status__line">
        <span className="background-status__badge" data-kind={view.kind}>
          {line.badge}
        </span>
        <span className="background-status__text">{line.text}</span>
        {line.button && (
          <button type="button" className="icon-button" onClick={line.button[1]}>
            {line.button[0]}
          </button>
        )}
      </div>
      <div className="background-status__stats">
        <Stat label={texts.statCompleted} value={numbers.format(view.done)} />
        <Stat label={texts.statRemaining} value={numbers.format(remaining)} />
        {view.failed > 0 && <Stat label={texts.statFailed} value={numbers.format(view.failed)} danger />}
        <Stat label={texts.statProgress} value={`${percentText}%`} />
      </div>
      <div
        className="background-status__bar"
        role="progressbar"
        aria-label={texts.progressLabel}
        aria-valuetext={progressText}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.percent}
      >
        <div
          className="background-status__fill"
          data-completed={completed ? "true" : undefined}
          style={{ width: `${Math.min(100, Math.max(0, view.percent))}%` }}
        />
      </div>
      {failedText !== null && (
        <div className="background-status__failed">
          {!completed && <span>{failedText}</span>}
          <button type="button" className="icon-button" onClick={onRetryFailed}>
            {texts.retryFailed}
          </button>
        </div>
      )}
      {state.currentBatch.length > 0 && (
        <div className="background-status__batch">
          {pluralText(texts, "currentBatch", state.currentBatch.length, locale)} {batchPreview(state.currentBatch)}
        </div>
      )}
      {state.lastBatch && state.lastBatch.sample.length > 0 && (
        <div className="background-status__recent">
          <span>{texts.recentLabel}</span>
          {state.lastBatch.sample.map((entry) => {
            const text = `${entry.tagKey} → ${entry.translated}`;
            return (
              <span key={entry.tagKey} className="background-status__pill" title={text}>
                {text}
              </span>
            );
          })}
        </div>
      )}
    </div>
  );
}

function Stat({ label, value, danger }: { label: string; value: string; danger?: boolean }) {
  return (
    <div className="background-status__stat">
      <div className="background-status__stat-label">{label}</div>
      <div className="background-status__stat-value" data-danger={danger ? "true" : undefined}>
        {value}
      </div>
    </div>
  );
}
