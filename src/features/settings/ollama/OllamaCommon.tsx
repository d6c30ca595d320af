// Pieces of the Ollama panels that the translation settings reuse.
import { useState, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { useDictionary } from "../../../shared/i18n";
import { getOllamaStatus, listOllamaModels } from "../../analysis";
import { openExternalUrl } from "../../../shared/openExternal";
import { OLLAMA_SETUP_GUIDE_URL, ollamaModelsKey, ollamaStatusKey } from "./ollamaQueries";
import type { PullProgress } from "./OllamaPullProvider";

/** Fetches the server's status and installed models again. */
export function OllamaRefreshButton({ baseUrl }: { baseUrl: string }) {
  const t = useDictionary();
  const client = useQueryClient();
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await Promise.allSettled([
        client.fetchQuery({ queryKey: ollamaStatusKey(baseUrl), queryFn: () => getOllamaStatus(baseUrl), staleTime: 0 }),
        client.fetchQuery({
          queryKey: ollamaModelsKey(baseUrl),
          queryFn: () => listOllamaModels(baseUrl),
          staleTime: 0,
          retry: false,
        }),
      ]);
    } finally {
      setRefreshing(false);
    }
  };
  return (
    <button
      type="button"
      className="icon-button ollama-refresh"
      disabled={refreshing}
      style={refreshing ? { opacity: 0.6 } : undefined}
      onClick={() => void refresh()}
    >
      <span className="ollama-caption-text">{t.aiProviders.ollama.refreshModels}</span>
    </button>
  );
}

/** Shown in place of the model lists when no Ollama server answers. */
export function OllamaOnboardingCard() {
  const t = useDictionary();
  return (
    <div className="ollama-onboarding" role="status">
      <div className="ollama-onboarding__title">{t.ollamaOnboarding.title}</div>
      <p className="ollama-onboarding__body">{t.ollamaOnboarding.body}</p>
      <button type="button" className="accent-glass-button" onClick={() => openExternalUrl(OLLAMA_SETUP_GUIDE_URL)}>
        {t.ollamaOnboarding.guideButton}
      </button>
    </div>
  );
}

/** "1.9" style figures: one decimal. */
export const oneDecimal = (value: number) => value.toFixed(1);

/** Bytes as GB of 1,000,000,000 bytes, one decimal. */
export const bytesToGb = (bytes: number | undefined) => oneDecimal((bytes ?? 0) / 1_000_000_000);

/** Download progress in percent, capped at 100; 0 while no total is known. */
export function pullPercent(progress: { total?: number; completed?: number } | null): number {
  if (!progress?.total) return 0;
  return Math.min(100, ((progress.completed ?? 0) / progress.total) * 100);
}

/** The "in use" or "installed" mark of a model card; nothing for a model still to install. */
export function ModelStateBadge({ isActive, installed }: { isActive: boolean; installed: boolean }) {
  const cards = useDictionary().aiProviders.modelCards;
  if (isActive) return <span className="settings-badge model-card__badge--active">{cards.inUse}</span>;
  if (installed) return <span className="settings-badge settings-badge--success">{cards.installed}</span>;
  return null;
}

/** Opens the model's page in the Ollama library. */
export function OpenModelLibraryButton({ url }: { url: string }) {
  const cards = useDictionary().aiProviders.modelCards;
  return (
    <button
      type="button"
      className="icon-button"
      title={cards.openLibrary}
      aria-label={cards.openLibrary}
      onClick={() => openExternalUrl(url)}
    >
      ↗
    </button>
  );
}

/** A running download: bar, the server's status line and the GB done of the total. */
export function PullProgressBar({
  progress,
  heightPx,
  children,
}: {
  progress: PullProgress | null;
  heightPx: number;
  /** Shown under the figures (a cancel button). */
  children?: ReactNode;
}) {
  return (
    <div className="pull-progress">
      <div className="pull-progress__track" style={{ height: heightPx }}>
        <div className="pull-progress__fill" style={{ width: `${pullPercent(progress)}%` }} />
      </div>
      <div className="pull-progress__text">
        <span>{progress?.status || "…"}</span>
        <span>
          {bytesToGb(progress?.completed)} / {bytesToGb(progress?.total)} GB
        </span>
      </div>
      {children}
    </div>
  );
}
