// The Ollama vision panel: installed model choice, connection test, refresh
// and (under advanced settings) the server address.
import { useEffect, useId, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { interpolateNodes, useDictionary } from "../../../shared/i18n";
import { Select, type SelectOption } from "../../../shared/ui";
import { isVisionModelName } from "../../analysis";
import {
  DEFAULT_OLLAMA_BASE_URL,
  SETTINGS_KEYS,
  useAppSetting,
  useSetAppSetting,
} from "../../preferences";
import { ConnectionTestButton, SettingsCard, SettingsField } from "../ai/blocks";
import { testOllamaServer } from "../ai/connectionProbes";
import { ChevronRightIcon } from "../../../shared/ui";
import { WarningIcon } from "../ai/icons";
import { OllamaRefreshButton } from "./OllamaCommon";
import { effectiveOllamaModel, refetchModelsIfStale, useOllamaModels } from "./ollamaQueries";
import "./ollama.css";

const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, "");

export function OllamaPanel() {
  const t = useDictionary();
  const client = useQueryClient();
  const storedUrl = useAppSetting(SETTINGS_KEYS.ollamaBaseUrl);
  const storedModel = useAppSetting(SETTINGS_KEYS.ollamaModel);
  const storeUrl = useSetAppSetting(SETTINGS_KEYS.ollamaBaseUrl);
  const storeModel = useSetAppSetting(SETTINGS_KEYS.ollamaModel);
  const [address, setAddress] = useState(DEFAULT_OLLAMA_BASE_URL);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const advancedId = useId();
  const baseUrlId = useId();

  // The stored address replaces the text when it arrives; a custom one opens
  // the advanced section by itself.
  const seenStored = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (storedUrl.data === undefined || storedUrl.data === seenStored.current) return;
    seenStored.current = storedUrl.data;
    if (storedUrl.data !== null && storedUrl.data.trim() !== "") {
      setAddress(storedUrl.data);
      if (withoutTrailingSlash(storedUrl.data.trim()) !== DEFAULT_OLLAMA_BASE_URL) setAdvancedOpen(true);
    }
  }, [storedUrl.data]);

  const typedAddress = address.trim() !== "" ? address.trim() : DEFAULT_OLLAMA_BASE_URL;
  const models = useOllamaModels(typedAddress, true);
  const installed = models.data ?? [];
  const stored = storedModel.data?.trim() ? storedModel.data.trim() : null;
  const effective = effectiveOllamaModel(stored, models.data);

  const options: SelectOption[] =
    installed.length > 0
      ? [
          { value: "", label: "Pick a model…" },
          ...installed.map((model) =>
            isVisionModelName(model.name)
              ? { value: model.name, label: model.name }
              : { value: model.name, label: `${model.name} ${t.aiProviders.ollama.noVisionSuffix}`, disabled: true },
          ),
        ]
      : [{ value: "", label: stored ?? "No models installed — download one below" }];
  const selected =
    installed.length > 0 && effective.name !== null && installed.some((model) => model.name === effective.name)
      ? effective.name
      : "";

  let caption = null;
  if (stored !== null && !isVisionModelName(stored)) {
    caption = (
      <span className="settings-caption-line settings-danger-text">
        <WarningIcon size={12} />
        <span>{t.aiProviders.ollama.notVisionModel}</span>
      </span>
    );
  } else if (stored !== null && (effective.match === "latest-alias" || effective.match === "base")) {
    caption = (
      <span>
        {interpolateNodes(t.aiProviders.ollama.aliasResolved, {
          saved: <code className="settings-code">{stored}</code>,
          installed: <code className="settings-code">{effective.name}</code>,
          command: <code className="settings-code">ollama cp</code>,
        })}
      </span>
    );
  }

  const storeError = storeUrl.error ?? storeModel.error;

  return (
    <SettingsCard>
      <p className="settings-paragraph">{t.aiProviders.ollama.intro}</p>
      <SettingsField label="Active Model" caption={caption ?? undefined}>
        <Select
          aria-label="Active Model"
          fullWidth
          disabled={installed.length === 0}
          value={installed.length > 0 ? selected : ""}
          options={options}
          onOpen={() => refetchModelsIfStale(client, typedAddress)}
          onChange={(value) => {
            if (value !== "") storeModel.mutate(value);
          }}
        />
      </SettingsField>
      <div className="ollama-caption-text">
        {t.aiProviders.ollama.recommendedModels} <code className="settings-code">llama3.2-vision</code>,{" "}
        <code className="settings-code">minicpm-v</code>
      </div>
      <div className="ollama-actions">
        <ConnectionTestButton run={() => testOllamaServer(typedAddress, stored)} />
        <OllamaRefreshButton baseUrl={typedAddress} />
      </div>
      <button
        type="button"
        className="advanced-toggle"
        aria-expanded={advancedOpen}
        aria-controls={advancedId}
        onClick={() => setAdvancedOpen((open) => !open)}
      >
        <span className="advanced-toggle__chevron" data-open={advancedOpen}>
          <ChevronRightIcon />
        </span>
        {t.aiProviders.ollama.advancedLabel}
      </button>
      {advancedOpen && (
        <div id={advancedId}>
          <SettingsField label="Base URL" htmlFor={baseUrlId} caption={t.aiProviders.ollama.baseUrlCaption}>
            <input
              id={baseUrlId}
              className="settings-input"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              placeholder={DEFAULT_OLLAMA_BASE_URL}
              value={address}
              onChange={(event) => setAddress(event.target.value)}
              onBlur={() => {
                const trimmed = address.trim();
                if (trimmed !== "") storeUrl.mutate(trimmed);
              }}
            />
          </SettingsField>
        </div>
      )}
      {storeError && (
        <p className="settings-danger-text ollama-store-error" role="alert">
          {storeError.message}
        </p>
      )}
    </SettingsCard>
  );
}
