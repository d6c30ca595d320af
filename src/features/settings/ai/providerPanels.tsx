// The panels of the providers page: the provider choice, one panel per
// provider and the card that removes a stored key.
import { useEffect, useId, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { interpolate, useDictionary } from "../../../shared/i18n";
import { ConfirmDialog, Select, useToast, type SelectOption } from "../../../shared/ui";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { BUILT_IN_AUTO_MODELS, resolveAutoModelChain } from "../../analysis";
import {
  SETTINGS_KEYS,
  modelSettingKey,
  parseGeminiRateTier,
  parseHostedModel,
  parseReasoningLevel,
  parseVisionProvider,
  reasoningSettingKey,
  unwrapResult,
  useAppSetting,
  useParsedAppSetting,
  useSetAppSetting,
  type HostedProvider,
  type VisionProvider,
} from "../../preferences";
import { PROVIDER_DISPLAY_NAMES_FOR_KEYS, apiKeyQueryKey, useHasApiKey } from "../../preferences";
import { checkBaseUrl } from "../../preferences";
import { ApiKeyField, ConnectionTestButton, SettingsCard, SettingsField } from "./blocks";
import { testOpenAiCompatibleServer } from "./connectionProbes";
import { WarningIcon } from "./icons";
import { openExternalUrl } from "../../../shared/openExternal";

export const OPENAI_KEY_PAGE = "https://platform.openai.com/api-keys";
export const ANTHROPIC_KEY_PAGE = "https://console.anthropic.com/settings/keys";
export const GOOGLE_AI_STUDIO_KEY_PAGE = "https://aistudio.google.com/app/apikey";
export const CUSTOM_BASE_URL_PLACEHOLDER = "http://localhost:8000/v1";

const MANUAL = "__manual__";
const LATEST_GEMINI_FLASH = BUILT_IN_AUTO_MODELS.gemini[0]!;

/** Whether a stored model text means the automatic choice. */
const meansAuto = (value: string | null | undefined) => parseHostedModel(value) === "auto";

// ---------------------------------------------------------------------------

export function VisionProviderField() {
  const t = useDictionary();
  const provider = useParsedAppSetting(SETTINGS_KEYS.visionProvider, parseVisionProvider);
  const store = useSetAppSetting(SETTINGS_KEYS.visionProvider);
  const options: SelectOption[] = [
    { value: "openai", label: "OpenAI" },
    { value: "anthropic", label: "Anthropic" },
    { value: "gemini", label: t.aiProviders.geminiModel.providerLabel },
    { value: "ollama", label: "Ollama (local)" },
    { value: "custom", label: "Custom (OpenAI-compatible)" },
  ];
  const value: VisionProvider = store.isPending && store.variables
    ? parseVisionProvider(store.variables)
    : provider.data ?? "gemini";
  return (
    <SettingsField label="Vision Provider">
      <Select
        id="vision-provider"
        aria-label="Vision Provider"
        fullWidth
        value={value}
        options={options}
        onChange={(next) => store.mutate(next)}
      />
    </SettingsField>
  );
}

// ---------------------------------------------------------------------------

/** The Auto candidates of a provider, from cached data only. */
function useAutoModelChain(provider: HostedProvider): readonly string[] {
  const [chain, setChain] = useState<readonly string[] | null>(null);
  useEffect(() => {
    let live = true;
    resolveAutoModelChain(provider).then(
      (models) => {
        if (live && models.length > 0) setChain(models);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [provider]);
  return chain ?? BUILT_IN_AUTO_MODELS[provider];
}

function UsesModelCaption({ model }: { model: string }) {
  const t = useDictionary();
  return (
    <span>
      {t.aiProviders.geminiModel.usesModel} <code className="settings-code">{model}</code>.
    </span>
  );
}

/** A model text input that stores its trimmed text when it loses focus. */
function ModelTextInput({
  initial,
  placeholder,
  onCommit,
  label,
  onTextChange,
}: {
  initial: string;
  placeholder: string;
  onCommit: (value: string) => void;
  label: string;
  onTextChange?: (value: string) => void;
}) {
  const [text, setText] = useState(initial);
  return (
    <input
      className="settings-input"
      aria-label={label}
      spellCheck={false}
      autoCapitalize="off"
      autoCorrect="off"
      placeholder={placeholder}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        onTextChange?.(event.target.value);
      }}
      onBlur={() => {
        const trimmed = text.trim();
        if (trimmed !== "") onCommit(trimmed);
      }}
    />
  );
}

export interface HostedModelPanelProps {
  provider: "openai" | "anthropic";
  keyUrl: string;
  placeholder: string;
}

export function HostedModelPanel({ provider, keyUrl, placeholder }: HostedModelPanelProps) {
  const t = useDictionary();
  const stored = useAppSetting(modelSettingKey(provider));
  const store = useSetAppSetting(modelSettingKey(provider));
  const chain = useAutoModelChain(provider);
  const storedValue = stored.data ?? null;
  const storedIsAuto = meansAuto(storedValue);
  const [manual, setManual] = useState(!storedIsAuto);
  const [typed, setTyped] = useState("");

  // The mode follows the stored value whenever it changes.
  useEffect(() => {
    setManual(!meansAuto(storedValue));
  }, [storedValue]);

  const onChoose = (value: string) => {
    if (value === MANUAL) {
      setManual(true);
    } else {
      setManual(false);
      store.mutate("auto");
    }
  };

  const providerName = provider === "openai" ? "OpenAI" : "Anthropic";
  const shownModel = !storedIsAuto ? storedValue!.trim() : typed.trim() !== "" ? typed.trim() : "…";

  return (
    <>
      <SettingsCard>
        <ApiKeyField provider={provider} />
      </SettingsCard>
      <SettingsCard>
        <SettingsField
          label="Model"
          caption={
            <>
              {manual ? (
                <UsesModelCaption model={shownModel} />
              ) : (
                <span title={chain.join(", ")}>{t.aiProviders.autoModel.caption}</span>
              )}
              <span>
                <button type="button" className="settings-link-button" onClick={() => openExternalUrl(keyUrl)}>
                  {interpolate(t.aiProviders.autoModel.getKey, { provider: providerName })}
                </button>
              </span>
            </>
          }
        >
          <Select
            aria-label="Model"
            fullWidth
            value={manual ? MANUAL : "auto"}
            options={[
              { value: "auto", label: t.aiProviders.autoModel.option },
              { value: MANUAL, label: t.aiProviders.autoModel.custom },
            ]}
            onChange={onChoose}
          />
          {manual && (
            <ModelTextInput
              key={storedValue ?? ""}
              label="Model"
              initial={storedIsAuto ? "" : storedValue!.trim()}
              placeholder={placeholder}
              onTextChange={setTyped}
              onCommit={(value) => store.mutate(value)}
            />
          )}
        </SettingsField>
        <ReasoningLevelField provider={provider} />
      </SettingsCard>
    </>
  );
}

// ---------------------------------------------------------------------------

export function GeminiPanel() {
  const t = useDictionary();
  const key = modelSettingKey("gemini");
  const stored = useParsedAppSetting(key, parseHostedModel);
  const store = useSetAppSetting(key);
  const chain = useAutoModelChain("gemini");
  const storedModel = stored.data ?? "auto";
  const storedChoice =
    storedModel === "auto" ? "auto" : storedModel === LATEST_GEMINI_FLASH ? LATEST_GEMINI_FLASH : MANUAL;
  const [manualChosen, setManualChosen] = useState(false);
  const [typed, setTyped] = useState("");

  useEffect(() => {
    setManualChosen(false);
  }, [storedModel]);

  const choice = manualChosen ? MANUAL : storedChoice;
  const onChoose = (value: string) => {
    if (value === MANUAL) {
      setManualChosen(true);
      return;
    }
    setManualChosen(false);
    store.mutate(value);
  };

  const shownModel = storedChoice === MANUAL || storedChoice === LATEST_GEMINI_FLASH
    ? storedModel
    : typed.trim() !== "" ? typed.trim() : "…";

  return (
    <>
      <SettingsCard>
        <ApiKeyField provider="gemini" placeholder="AIza..." />
        <GeminiPlanField />
      </SettingsCard>
      <SettingsCard>
        <SettingsField
          label="Model"
          caption={
            <>
              {choice === "auto" ? (
                <span title={chain.join(", ")}>{t.aiProviders.geminiModel.autoCaption}</span>
              ) : (
                <UsesModelCaption model={shownModel} />
              )}
              <span>
                <button
                  type="button"
                  className="settings-link-button"
                  onClick={() => openExternalUrl(GOOGLE_AI_STUDIO_KEY_PAGE)}
                >
                  Get a free API key from Google AI Studio ↗
                </button>
              </span>
            </>
          }
        >
          <Select
            aria-label="Model"
            fullWidth
            value={choice}
            options={[
              { value: "auto", label: t.aiProviders.geminiModel.modelAuto },
              {
                value: LATEST_GEMINI_FLASH,
                label: `${LATEST_GEMINI_FLASH} ${t.aiProviders.geminiModel.latestFlashSuffix}`,
              },
              { value: MANUAL, label: t.aiProviders.geminiModel.customModel },
            ]}
            onChange={onChoose}
          />
          {choice === MANUAL && (
            <ModelTextInput
              key={storedModel}
              label="Model"
              initial={storedChoice === MANUAL ? storedModel : ""}
              placeholder="gemini-..."
              onTextChange={setTyped}
              onCommit={(value) => store.mutate(value)}
            />
          )}
        </SettingsField>
        <ReasoningLevelField provider="gemini" />
      </SettingsCard>
    </>
  );
}

export function GeminiPlanField() {
  const t = useDictionary();
  const tier = useParsedAppSetting(SETTINGS_KEYS.geminiRateTier, parseGeminiRateTier);
  const store = useSetAppSetting(SETTINGS_KEYS.geminiRateTier);
  const shown = store.isPending && store.variables ? parseGeminiRateTier(store.variables) : tier.data ?? "free";
  const options = [
    { value: "free", label: t.aiProviders.geminiTier.freeLabel, description: t.aiProviders.geminiTier.freeDescription },
    { value: "paid", label: t.aiProviders.geminiTier.paidLabel, description: t.aiProviders.geminiTier.paidDescription },
  ] as const;
  return (
    <fieldset className="gemini-plan">
      <legend className="settings-field__label">{t.aiProviders.geminiTier.label}</legend>
      {options.map((option) => (
        <label key={option.value} className="gemini-plan__option">
          <input
            type="radio"
            name="gemini-rate-tier"
            value={option.value}
            checked={shown === option.value}
            onChange={() => store.mutate(option.value)}
          />
          <span className="gemini-plan__text">
            <strong>{option.label}</strong>
            <span className="gemini-plan__description">{option.description}</span>
          </span>
        </label>
      ))}
    </fieldset>
  );
}

export function ReasoningLevelField({ provider }: { provider: HostedProvider }) {
  const t = useDictionary();
  const key = reasoningSettingKey(provider);
  const level = useParsedAppSetting(key, parseReasoningLevel);
  const store = useSetAppSetting(key);
  return (
    <SettingsField label={t.aiProviders.geminiModel.thinkingLabel} caption={t.aiProviders.geminiModel.thinkingCaption}>
      <Select
        aria-label={t.aiProviders.geminiModel.thinkingLabel}
        fullWidth
        value={level.data ?? "default"}
        options={[
          { value: "default", label: t.aiProviders.geminiModel.thinkingDefault },
          { value: "low", label: t.aiProviders.geminiModel.thinkingLow },
        ]}
        onChange={(value) => store.mutate(value === "low" ? "low" : "default")}
      />
    </SettingsField>
  );
}

// ---------------------------------------------------------------------------

/** A text that starts as the stored value and takes every later non-empty one. */
export function useStoredText(stored: string | null | undefined): [string, (text: string) => void] {
  const [text, setText] = useState(stored ?? "");
  useEffect(() => {
    if (typeof stored === "string" && stored !== "") setText(stored);
  }, [stored]);
  return [text, setText];
}

/** The Base URL input with its check, problem caption and plaintext note. */
export function BaseUrlField({
  text,
  setText,
  stored,
  onStore,
}: {
  text: string;
  setText: (text: string) => void;
  stored: string | null | undefined;
  onStore: (url: string) => void;
}) {
  const t = useDictionary();
  const [visited, setVisited] = useState(false);
  const check = checkBaseUrl(text);
  const showProblem = visited && text.trim() !== "" && !check.ok;
  const inputId = useId();

  const onBlur = () => {
    setVisited(true);
    const result = checkBaseUrl(text);
    if (!result.ok) return;
    setText(result.url);
    if (result.url !== (stored ?? "")) onStore(result.url);
  };

  return (
    <SettingsField
      label={t.aiProviders.custom.baseUrlLabel}
      htmlFor={inputId}
      caption={
        <>
          {showProblem && !check.ok ? (
            <span className="settings-danger-text">{t.aiProviders.custom.problems[check.problem]}</span>
          ) : (
            <span>{t.aiProviders.custom.baseUrlHint}</span>
          )}
          {check.ok && check.plaintextRemote && (
            <span className="settings-note settings-note--danger" role="note">
              <WarningIcon />
              <span>{t.aiProviders.custom.plaintextWarning}</span>
            </span>
          )}
        </>
      }
    >
      <input
        id={inputId}
        className="settings-input"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        placeholder={CUSTOM_BASE_URL_PLACEHOLDER}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onBlur={onBlur}
      />
    </SettingsField>
  );
}

export function CustomServerPanel() {
  const t = useDictionary();
  const storedUrl = useAppSetting(SETTINGS_KEYS.customBaseUrl);
  const storedModel = useAppSetting(SETTINGS_KEYS.customModel);
  const storeUrl = useSetAppSetting(SETTINGS_KEYS.customBaseUrl);
  const storeModel = useSetAppSetting(SETTINGS_KEYS.customModel);
  const [urlText, setUrlText] = useStoredText(storedUrl.data);
  const [modelText, setModelText] = useStoredText(storedModel.data);

  const runTest = async () => {
    const source = urlText.trim() !== "" ? urlText : storedUrl.data ?? "";
    const check = checkBaseUrl(source);
    if (!check.ok) return undefined;
    const model = modelText.trim() !== "" ? modelText.trim() : storedModel.data ?? "";
    return testOpenAiCompatibleServer(check.url, "custom", model);
  };

  return (
    <>
      <SettingsCard>
        <p className="settings-paragraph">{t.aiProviders.custom.intro}</p>
        <BaseUrlField
          text={urlText}
          setText={setUrlText}
          stored={storedUrl.data}
          onStore={(url) => storeUrl.mutate(url)}
        />
        <SettingsField label={t.aiProviders.custom.modelLabel} caption={t.aiProviders.custom.modelHint}>
          <input
            className="settings-input"
            aria-label={t.aiProviders.custom.modelLabel}
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            placeholder="Qwen/Qwen2-VL-7B-Instruct"
            value={modelText}
            onChange={(event) => setModelText(event.target.value)}
            onBlur={() => {
              const trimmed = modelText.trim();
              if (trimmed !== "" && trimmed !== (storedModel.data ?? "")) storeModel.mutate(trimmed);
            }}
          />
        </SettingsField>
        <ConnectionTestButton run={runTest} />
      </SettingsCard>
      <SettingsCard>
        <ApiKeyField
          provider="custom"
          label={t.aiProviders.custom.apiKeyLabel}
          placeholder={t.aiProviders.custom.apiKeyPlaceholder}
          caption={`${t.aiProviders.custom.apiKeyHint} ${t.aiProviders.custom.corsHint}`}
        />
      </SettingsCard>
    </>
  );
}

// ---------------------------------------------------------------------------

export function ClearApiKeySection({ provider }: { provider: VisionProvider }) {
  const t = useDictionary();
  const client = useQueryClient();
  const { showToast } = useToast();
  const keeps = provider !== "ollama";
  const hasKey = useHasApiKey(keeps ? provider : "custom", keeps);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const stored = keeps && hasKey.data === true;
  const name = PROVIDER_DISPLAY_NAMES_FOR_KEYS[provider];

  const remove = async () => {
    setConfirming(false);
    if (!keeps) return;
    setClearing(true);
    try {
      unwrapResult(await ipcCommands.deleteApiKey(provider));
      showToast(t.aiProviders.clearKey.cleared, "success");
      void client.invalidateQueries({ queryKey: apiKeyQueryKey(provider) });
    } catch (error) {
      showToast(error instanceof Error ? error.message : String(error), "error");
    } finally {
      setClearing(false);
    }
  };

  return (
    <div className="settings-card settings-card--danger">
      <div className="settings-field__label">{t.aiProviders.clearKey.title}</div>
      <p className="settings-paragraph">{interpolate(t.aiProviders.clearKey.description, { provider: name })}</p>
      <div>
        <button
          type="button"
          className="clear-key-button"
          disabled={!stored || clearing}
          style={!stored ? { opacity: 0.5 } : undefined}
          onClick={() => setConfirming(true)}
        >
          {clearing ? t.aiProviders.clearKey.clearing : t.aiProviders.clearKey.button}
        </button>
      </div>
      {confirming && (
        <ClearKeyConfirmDialog
          providerName={name}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void remove()}
        />
      )}
    </div>
  );
}

function ClearKeyConfirmDialog({
  providerName,
  onCancel,
  onConfirm,
}: {
  providerName: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useDictionary();
  return (
    <ConfirmDialog
      title={interpolate(t.aiProviders.clearKey.confirmTitle, { provider: providerName })}
      width={420}
      cancelLabel={t.aiProviders.clearKey.confirmCancel}
      confirmLabel={t.aiProviders.clearKey.confirmDelete}
      initialFocus="cancel"
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <p className="settings-paragraph">
        {interpolate(t.aiProviders.clearKey.confirmBody, { provider: providerName })}
      </p>
    </ConfirmDialog>
  );
}
