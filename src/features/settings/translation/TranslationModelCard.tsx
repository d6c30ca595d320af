// One recommended translation model: install, use, or follow its download.
import { interpolate, useDictionary } from "../../../shared/i18n";
import { fitsOnDisk } from "../../analysis";
import { WarningIcon } from "../ai/icons";
import { ModelStateBadge, OpenModelLibraryButton, PullProgressBar, oneDecimal } from "../ollama/OllamaCommon";
import { useOllamaPull } from "../ollama/OllamaPullProvider";
import "../ollama/ollama.css";
import type { RecommendedTranslationModel } from "./translationModels";

export interface TranslationModelCardProps {
  model: RecommendedTranslationModel;
  baseUrl: string;
  installed: boolean;
  isActive: boolean;
  ollamaRunning: boolean;
  isCheckingOllama: boolean;
  availableDiskGb: number;
  onUse: (name: string) => void;
}

export function TranslationModelCard({
  model,
  baseUrl,
  installed,
  isActive,
  ollamaRunning,
  isCheckingOllama,
  availableDiskGb,
  onUse,
}: TranslationModelCardProps) {
  const t = useDictionary();
  const cards = t.aiProviders.modelCards;
  const { tasks, startPull, cancelPull } = useOllamaPull();
  const task = tasks.get(model.name);
  const pulling = task?.status === "pulling";
  const fits = fitsOnDisk(model.diskGb, availableDiskGb);
  const state = isActive ? "active" : installed ? "installed" : "available";

  let action = null;
  if (!isActive) {
    if (installed) {
      action = (
        <button type="button" className="accent-glass-button" onClick={() => onUse(model.name)}>
          {t.translationSettings.modelCards.use}
        </button>
      );
    } else if (pulling) {
      action = (
        <button type="button" className="icon-button" onClick={() => cancelPull(model.name)}>
          {cards.cancel}
        </button>
      );
    } else {
      const failedBefore = task?.status === "error" || task?.status === "cancelled";
      const enabled = ollamaRunning && fits;
      action = (
        <button
          type="button"
          className="accent-glass-button"
          disabled={!enabled}
          style={!enabled ? { opacity: 0.5 } : undefined}
          title={!isCheckingOllama && !ollamaRunning ? cards.ollamaNotRunning : undefined}
          onClick={() => startPull(model.name, baseUrl, "translation")}
        >
          {failedBefore ? cards.retry : interpolate(cards.install, { size: oneDecimal(model.diskGb) })}
        </button>
      );
    }
  }

  const showBlocker = !installed && !pulling && !isCheckingOllama && (!ollamaRunning || !fits);

  return (
    <div className="model-card model-card--compact" data-model-state={state}>
      <div className="model-card__header">
        <strong className="model-card__label" title={model.name}>
          {model.label}
        </strong>
        <ModelStateBadge isActive={isActive} installed={installed} />
        <span className="model-card__spacer" />
        {action}
        <OpenModelLibraryButton url={model.ollamaUrl} />
      </div>
      <div className="model-card__line">
        {t.translationSettings.modelCards.descriptions[model.descriptionKey]}
        <span className="ollama-tertiary-text"> · ~{oneDecimal(model.diskGb)} GB</span>
      </div>
      {pulling && <PullProgressBar progress={task.progress} heightPx={6} />}
      {showBlocker &&
        (ollamaRunning ? (
          <div className="settings-caption-line settings-danger-text model-card__line" role="alert">
            <WarningIcon size={12} />
            <span>
              {interpolate(cards.insufficientDisk, {
                need: oneDecimal(model.diskGb + 1.5),
                free: oneDecimal(availableDiskGb),
              })}
            </span>
          </div>
        ) : (
          <div className="model-card__line ollama-tertiary-text">{cards.ollamaNotRunning}</div>
        ))}
      {task?.status === "error" && (
        <div className="settings-danger-text model-card__line" role="alert">
          {task.errorMessage}
        </div>
      )}
      {task?.status === "cancelled" && <div className="model-card__line">{cards.cancelled}</div>}
    </div>
  );
}
