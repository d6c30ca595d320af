// The machine's figures and the verified vision models as cards that can be
// downloaded and switched to.
import type { ReactNode } from "react";

import { interpolate, interpolateNodes, useDictionary } from "../../../shared/i18n";
import {
  findCatalogModel,
  fitsOnDisk,
  matchesCatalogModel,
  ollamaVisionModels,
  recommendOllamaModel,
  type OllamaCatalogModel,
} from "../../analysis";
import {
  SETTINGS_KEYS,
  parseOllamaBaseUrl,
  useAppSetting,
  useSetAppSetting,
} from "../../preferences";
import { SettingsCard } from "../ai/blocks";
import { WarningIcon } from "../ai/icons";
import { openExternalUrl } from "../../../shared/openExternal";
import { ModelStateBadge, OllamaOnboardingCard, OpenModelLibraryButton, PullProgressBar, oneDecimal } from "./OllamaCommon";
import { useOllamaPull } from "./OllamaPullProvider";
import { checkOllamaVersion } from "./ollamaVersion";
import {
  OLLAMA_DOWNLOAD_PAGE,
  effectiveOllamaModel,
  useAvailableDiskGb,
  useOllamaModels,
  useOllamaStatus,
  useSystemSpecs,
} from "./ollamaQueries";
import "./ollama.css";

const PLENTY_OF_SPACE_GB = 20;

export interface SystemFigureProps {
  label: string;
  value: ReactNode;
  caption?: ReactNode;
  loading?: boolean;
}

export function SystemFigure({ label, value, caption, loading }: SystemFigureProps) {
  return (
    <div className="system-figure">
      <div className="system-figure__label">{label}</div>
      {loading ? (
        <div className="skeleton-block" style={{ width: 100, height: 15 }} aria-hidden="true" />
      ) : (
        <div className="system-figure__value">{value}</div>
      )}
      {caption && !loading && <div className="system-figure__caption">{caption}</div>}
    </div>
  );
}

export function OllamaModelsPanel() {
  const t = useDictionary();
  const storedUrl = useAppSetting(SETTINGS_KEYS.ollamaBaseUrl);
  const storedModel = useAppSetting(SETTINGS_KEYS.ollamaModel);
  const baseUrl = parseOllamaBaseUrl(storedUrl.data);
  const status = useOllamaStatus(baseUrl);
  const running = status.data?.running === true;
  const checking = status.isPending;
  const version = status.data?.version;
  const models = useOllamaModels(baseUrl, running);
  const specs = useSystemSpecs();
  const disk = useAvailableDiskGb();
  const freeGb = disk.data ?? 0;
  const installed = models.data ?? [];
  const effective = effectiveOllamaModel(storedModel.data, models.data);
  const recommended = specs.data ? recommendOllamaModel(specs.data) : null;

  const activeEntry = effective.name ? findCatalogModel(effective.name) : undefined;
  const activeVersion = activeEntry ? checkOllamaVersion(version, activeEntry.minOllamaVersion) : null;

  const memory = specs.data
    ? `${oneDecimal(specs.data.totalRamGb)} GB RAM · ${specs.data.cpuCores} cores${
        specs.data.gpuName ? ` · ${specs.data.gpuName}` : ""
      }`
    : "";

  return (
    <>
      <SettingsCard>
        <div className="system-figures">
          <SystemFigure label="OS" value={specs.data?.os} loading={specs.isPending} />
          <SystemFigure label="Memory / GPU" value={memory} loading={specs.isPending} />
          <SystemFigure
            label="Available Disk"
            value={`${oneDecimal(freeGb)} GB`}
            loading={disk.isPending}
            caption={
              freeGb >= PLENTY_OF_SPACE_GB ? (
                <span className="ollama-success-text">{t.aiProviders.modelCards.plentyOfSpace}</span>
              ) : undefined
            }
          />
          <SystemFigure
            label="Ollama Status"
            loading={checking}
            value={
              <span className="ollama-status">
                <span className="ollama-status__dot" data-running={running} />
                {running ? `Running${version ? ` (v${version})` : ""}` : "Not Running"}
              </span>
            }
          />
        </div>
      </SettingsCard>
      {activeEntry && activeVersion?.status === "outdated" && (
        <div className="settings-card settings-card--danger" role="alert">
          <div className="settings-caption-line">
            <WarningIcon />
            <span>
              {interpolateNodes(t.aiProviders.modelCards.outdatedModel, {
                model: <strong>{activeEntry.label}</strong>,
                required: activeVersion.required,
                installed: activeVersion.installed,
              })}
            </span>
          </div>
          <div>
            <button type="button" className="accent-glass-button" onClick={() => openExternalUrl(OLLAMA_DOWNLOAD_PAGE)}>
              Update Ollama
            </button>
          </div>
        </div>
      )}
      {!checking && !running ? (
        <OllamaOnboardingCard />
      ) : (
        <section className="ollama-model-list">
          <h3 className="ollama-model-list__title">{t.aiProviders.modelCards.listTitle}</h3>
          <div className="ollama-caption-text">{t.aiProviders.modelCards.listCaption}</div>
          <div className="settings-note">
            <WarningIcon />
            <span>{t.aiProviders.modelCards.visionOnlyNotice}</span>
          </div>
          {ollamaVisionModels.map((entry) => (
            <OllamaModelCard
              key={entry.name}
              model={entry}
              baseUrl={baseUrl}
              availableDiskGb={freeGb}
              installed={installed.some((model) => matchesCatalogModel(entry, model.name))}
              isActive={effective.name !== null && matchesCatalogModel(entry, effective.name)}
              recommended={recommended === entry.name}
              ollamaRunning={running}
              isCheckingOllama={checking}
              ollamaVersion={version}
            />
          ))}
        </section>
      )}
    </>
  );
}

export interface OllamaModelCardProps {
  model: OllamaCatalogModel;
  baseUrl: string;
  availableDiskGb: number;
  installed: boolean;
  isActive: boolean;
  recommended: boolean;
  ollamaRunning: boolean;
  isCheckingOllama: boolean;
  ollamaVersion?: string | null;
}

export function OllamaModelCard({
  model,
  baseUrl,
  availableDiskGb,
  installed,
  isActive,
  recommended,
  ollamaRunning,
  isCheckingOllama,
  ollamaVersion,
}: OllamaModelCardProps) {
  const t = useDictionary();
  const cards = t.aiProviders.modelCards;
  const { tasks, startPull, cancelPull } = useOllamaPull();
  const storeModel = useSetAppSetting(SETTINGS_KEYS.ollamaModel);
  const task = tasks.get(model.name);
  const versionCheck = checkOllamaVersion(ollamaVersion, model.minOllamaVersion);
  const outdated = versionCheck.status === "outdated";
  const fits = fitsOnDisk(model.sizeGb, availableDiskGb);
  const state = isActive ? "active" : installed ? "installed" : "available";
  const descriptions = cards.descriptions as Record<string, string | undefined>;
  const description = descriptions[model.descriptionKey] ?? model.description;

  let action: ReactNode = null;
  if (!(installed && isActive)) {
    if (installed) {
      action = (
        <button
          type="button"
          className="accent-glass-button"
          disabled={outdated}
          style={outdated ? { opacity: 0.5 } : undefined}
          title={outdated ? "Update Ollama first — this version can't load the model." : undefined}
          onClick={() => storeModel.mutate(model.name)}
        >
          {cards.useModel}
        </button>
      );
    } else if (task?.status === "pulling") {
      action = (
        <PullProgressBar progress={task.progress} heightPx={8}>
          <button type="button" className="icon-button" onClick={() => cancelPull(model.name)}>
            {cards.cancel}
          </button>
        </PullProgressBar>
      );
    } else {
      const failedBefore = task?.status === "error" || task?.status === "cancelled";
      const enabled = ollamaRunning && fits && !outdated;
      action = (
        <div className="model-card__install">
          {isCheckingOllama && <div className="skeleton-block" style={{ width: 90, height: 13 }} aria-hidden="true" />}
          {!isCheckingOllama && ollamaRunning && !fits && (
            <div className="settings-caption-line settings-danger-text" role="alert">
              <WarningIcon size={12} />
              <span>
                {interpolate(cards.insufficientDisk, {
                  need: oneDecimal(model.sizeGb + 1.5),
                  free: oneDecimal(availableDiskGb),
                })}
              </span>
            </div>
          )}
          <button
            type="button"
            className="accent-glass-button"
            disabled={!enabled}
            style={!enabled ? { opacity: 0.5 } : undefined}
            title={
              ollamaRunning && outdated
                ? cards.needsOllamaUpdate
                : !ollamaRunning
                  ? cards.needsOllamaRunning
                  : undefined
            }
            onClick={() => startPull(model.name, baseUrl, "vision")}
          >
            {failedBefore ? cards.retry : interpolate(cards.install, { size: oneDecimal(model.sizeGb) })}
          </button>
          {task?.status === "error" && (
            <div className="settings-danger-text" role="alert">
              {task.errorMessage}
            </div>
          )}
          {task?.status === "cancelled" && <div className="ollama-caption-text">{cards.cancelled}</div>}
        </div>
      );
    }
  }

  return (
    <div className="model-card" data-model-state={state}>
      <div className="model-card__header">
        <strong className="model-card__label">{model.label}</strong>
        <ModelStateBadge isActive={isActive} installed={installed} />
        {model.featured && <span className="settings-badge">{cards.featured}</span>}
        <span className="model-card__spacer" />
        <OpenModelLibraryButton url={model.libraryUrl} />
      </div>
      <div className="model-card__line">
        {description}
        <span className="ollama-tertiary-text"> · ~{oneDecimal(model.sizeGb)} GB</span>
        {recommended && (
          <>
            {" · "}
            <span className="ollama-success-text">{cards.fitsDevice}</span>
          </>
        )}
      </div>
      {outdated && (
        <div className="model-card__outdated settings-danger-text" role="alert">
          <span>
            {`Requires Ollama v${versionCheck.required}+ — you have v${versionCheck.installed}. An older Ollama can't load this model (it fails with “unknown model architecture”), so it is disabled until you update.`}
          </span>
          <button type="button" className="accent-glass-button" onClick={() => openExternalUrl(OLLAMA_DOWNLOAD_PAGE)}>
            Update Ollama
          </button>
        </div>
      )}
      {action}
    </div>
  );
}
