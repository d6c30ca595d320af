// The "Tag Translation" sub-tab: target language, translation behaviour and
// the engine that translates in the background.
import "./translation.css";

import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { useDictionary } from "../../../shared/i18n";
import { Select, type SelectOption } from "../../../shared/ui";
import { effectiveTranslationModel, normalizeTranslationProvider } from "../../translation";
import { matchesCatalogModel, type OllamaCatalogModel } from "../../analysis";
import { SettingsCard, SettingsField } from "../ai/blocks";
import { WarningIcon } from "../ai/icons";
import { OllamaOnboardingCard, OllamaRefreshButton } from "../ollama/OllamaCommon";
import {
  refetchModelsIfStale,
  useAvailableDiskGb,
  useOllamaModels,
  useOllamaStatus,
} from "../ollama/ollamaQueries";
import {
  SETTINGS_KEYS,
  flagText,
  parseDefaultOffFlag,
  parseDefaultOnFlag,
  parseOllamaBaseUrl,
  settingsQueryKey,
  useAppSetting,
  useParsedAppSetting,
  useSetAppSetting,
  writeAppSetting,
} from "../../preferences";
import { CustomTranslationServerForm } from "./CustomTranslationServerForm";
import { normalizeTranslationLanguage } from "../../preferences";
import { InfoTooltip, TranslationLanguageField, TranslationToggleRow } from "./TranslationControls";
import { TranslationModelCard } from "./TranslationModelCard";
import {
  RECOMMENDED_TRANSLATION_MODELS,
  localTranslationToggleState,
  splitTranslationModels,
  type RecommendedTranslationModel,
} from "./translationModels";

/** The catalogue matcher reads only the name and the latest-variant mark. */
function matchesRecommended(model: RecommendedTranslationModel, installedName: string): boolean {
  return matchesCatalogModel(
    { name: model.name, latestVariant: model.isLatestVariant } as OllamaCatalogModel,
    installedName,
  );
}

/**
 * The effective translation model and whether it is known yet: it is judged
 * only once the engine and the chosen engine's model setting have been read.
 */
export function useEffectiveTranslationModel() {
  const engineQuery = useAppSetting(SETTINGS_KEYS.translationProvider);
  const ollamaModel = useAppSetting(SETTINGS_KEYS.ollamaTranslationModel);
  const customModel = useAppSetting(SETTINGS_KEYS.translationCustomModel);
  const engine = normalizeTranslationProvider(engineQuery.data);
  const modelQuery = engine === "custom" ? customModel : ollamaModel;
  const known = engineQuery.isSuccess && modelQuery.isSuccess;
  return {
    engine,
    known,
    model: known ? effectiveTranslationModel(engine, ollamaModel.data, customModel.data) : null,
    ollamaModel: ollamaModel.data ?? null,
  };
}

export function TagTranslationSettingsPage() {
  const t = useDictionary();
  const texts = t.translationSettings;
  const client = useQueryClient();

  const language = useAppSetting(SETTINGS_KEYS.appLanguage);
  const storeLanguage = useSetAppSetting(SETTINGS_KEYS.appLanguage);
  const showInline = useParsedAppSetting(SETTINGS_KEYS.showTagInlineTranslation, parseDefaultOnFlag);
  const storeShowInline = useSetAppSetting(SETTINGS_KEYS.showTagInlineTranslation);
  const inCloud = useParsedAppSetting(SETTINGS_KEYS.includeTranslationsInCloudDecompose, parseDefaultOnFlag);
  const storeInCloud = useSetAppSetting(SETTINGS_KEYS.includeTranslationsInCloudDecompose);
  const localFlag = useParsedAppSetting(SETTINGS_KEYS.enableLocalTranslation, parseDefaultOffFlag);
  const storeLocal = useSetAppSetting(SETTINGS_KEYS.enableLocalTranslation);
  const storeEngine = useSetAppSetting(SETTINGS_KEYS.translationProvider);
  const effective = useEffectiveTranslationModel();

  const localOn = localFlag.data ?? false;
  const toggle = effective.known
    ? localTranslationToggleState(localOn, effective.model)
    : { checked: localOn, locked: false };

  // Turning local translation off goes out at most once at a time, whether it
  // comes from the automatic rule or from clearing the model.
  const switchingOff = useRef(false);
  const switchOffLocal = () => {
    if (switchingOff.current) return;
    switchingOff.current = true;
    writeAppSetting(SETTINGS_KEYS.enableLocalTranslation, "false")
      .then(() => client.invalidateQueries({ queryKey: settingsQueryKey(SETTINGS_KEYS.enableLocalTranslation) }))
      .catch((error: unknown) => console.error("Switching off local translation failed", error))
      .finally(() => {
        switchingOff.current = false;
      });
  };

  useEffect(() => {
    if (!localFlag.isSuccess || !effective.known) return;
    if (localFlag.data && effective.model === null) switchOffLocal();
    // switchOffLocal only reads refs and the stable query client.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [localFlag.isSuccess, localFlag.data, effective.known, effective.model]);

  const modelAreaRef = useRef<HTMLDivElement | null>(null);
  const [openRequest, setOpenRequest] = useState(0);
  const onLockedClick = () => {
    modelAreaRef.current?.scrollIntoView?.({ block: "center", behavior: "smooth" });
    requestAnimationFrame(() => requestAnimationFrame(() => setOpenRequest((count) => count + 1)));
  };

  return (
    <div className="tag-translation-settings">
      <SettingsCard>
        <div className="translation-label-row">
          <span className="translation-section-label">{texts.language.label}</span>
          <InfoTooltip text={texts.language.tooltip} />
        </div>
        <div className="settings-field__caption">{texts.language.caption}</div>
        <TranslationLanguageField
          id="tag-translation-language"
          value={normalizeTranslationLanguage(language.data)}
          onChange={(code) => storeLanguage.mutate(code)}
        />
      </SettingsCard>

      <SettingsCard>
        <div className="translation-section-label">{texts.behaviorSectionTitle}</div>
        <div className="translation-toggles">
          <TranslationToggleRow
            title={texts.showInline.label}
            subtitle={texts.showInline.subtitle}
            tooltip={texts.showInline.tooltip}
            checked={showInline.data ?? true}
            onChange={(next) => storeShowInline.mutate(flagText(next))}
          />
          <TranslationToggleRow
            bordered
            title={texts.includeInCloudDecompose.label}
            subtitle={texts.includeInCloudDecompose.subtitle}
            tooltip={texts.includeInCloudDecompose.tooltip}
            checked={inCloud.data ?? true}
            onChange={(next) => storeInCloud.mutate(flagText(next))}
          />
          <TranslationToggleRow
            bordered
            title={texts.enableLocalTranslation.label}
            subtitle={texts.enableLocalTranslation.subtitle}
            tooltip={texts.enableLocalTranslation.tooltip}
            checked={toggle.checked}
            locked={toggle.locked}
            lockedHint={texts.enableLocalTranslation.lockedHint}
            onLockedClick={onLockedClick}
            onChange={(next) => storeLocal.mutate(flagText(next))}
          />
        </div>
      </SettingsCard>

      <SettingsCard>
        <SettingsField
          label={texts.engine.label}
          caption={effective.engine === "ollama" ? texts.engine.ollamaHint : undefined}
        >
          <Select
            aria-label={texts.engine.label}
            fullWidth
            value={effective.engine}
            options={[
              { value: "ollama", label: texts.engine.ollama },
              { value: "custom", label: texts.engine.custom },
            ]}
            onChange={(next) => {
              if (next !== effective.engine) storeEngine.mutate(next);
            }}
          />
        </SettingsField>
        <div ref={modelAreaRef}>
          {effective.engine === "custom" ? (
            <CustomTranslationServerForm />
          ) : (
            <OllamaTranslationModels
              openRequest={openRequest}
              localOn={localOn}
              onModelCleared={switchOffLocal}
            />
          )}
        </div>
      </SettingsCard>
    </div>
  );
}

function OllamaTranslationModels({
  openRequest,
  localOn,
  onModelCleared,
}: {
  openRequest: number;
  localOn: boolean;
  onModelCleared: () => void;
}) {
  const t = useDictionary();
  const texts = t.translationSettings;
  const client = useQueryClient();
  const address = useAppSetting(SETTINGS_KEYS.ollamaBaseUrl);
  const baseUrl = parseOllamaBaseUrl(address.data);
  const status = useOllamaStatus(baseUrl);
  const models = useOllamaModels(baseUrl, true);
  const disk = useAvailableDiskGb();
  const current = useAppSetting(SETTINGS_KEYS.ollamaTranslationModel);
  const storeModel = useSetAppSetting(SETTINGS_KEYS.ollamaTranslationModel);
  const setModel = current.data?.trim() ? current.data.trim() : null;
  const installed = models.data ?? [];
  const split = splitTranslationModels(installed, setModel);
  const setIsVision = setModel !== null && split.vision.some((model) => model.name === setModel);
  const running = status.data?.running === true;
  const checking = status.isPending;

  const hasModels = split.text.length + split.vision.length > 0;
  const options: SelectOption[] = hasModels
    ? [
        { value: "", label: texts.translationModel.selectPlaceholder },
        ...split.text.map((model) => ({ value: model.name, label: model.name })),
        ...split.vision.map((model, index) => ({
          value: model.name,
          label: `${model.name} ${texts.translationModel.visionModelOption}`,
          disabled: true,
          dividerBefore: index === 0,
        })),
      ]
    : [{ value: "", label: texts.translationModel.noModelsInstalled }];

  return (
    <div className="ollama-translation-models">
      <SettingsField
        label={texts.translationModel.label}
        caption={
          <>
            <span>{texts.translationModel.caption}</span>
            {setIsVision && (
              <span className="settings-caption-line settings-danger-text">
                <WarningIcon size={12} />
                <span>{texts.translationModel.visionModelWarning}</span>
              </span>
            )}
          </>
        }
      >
        <Select
          id="tag-translation-model"
          aria-label={texts.translationModel.label}
          fullWidth
          disabled={!hasModels}
          value={hasModels ? setModel ?? "" : ""}
          options={options}
          openRequest={openRequest}
          onOpen={() => refetchModelsIfStale(client, baseUrl)}
          onChange={(value) => {
            const trimmed = value.trim();
            storeModel.mutate(trimmed);
            if (trimmed === "" && localOn) onModelCleared();
          }}
        />
        <div>
          <OllamaRefreshButton baseUrl={baseUrl} />
        </div>
      </SettingsField>
      <div className="translation-section-label">{texts.modelCards.title}</div>
      {!checking && !running ? (
        <OllamaOnboardingCard />
      ) : (
        <>
          <div className="settings-field__caption">{texts.modelCards.caption}</div>
          <div className="translation-model-cards">
            {RECOMMENDED_TRANSLATION_MODELS.map((model) => (
              <TranslationModelCard
                key={model.name}
                model={model}
                baseUrl={baseUrl}
                installed={installed.some((entry) => matchesRecommended(model, entry.name))}
                isActive={setModel !== null && matchesRecommended(model, setModel)}
                ollamaRunning={running}
                isCheckingOllama={checking}
                availableDiskGb={disk.data ?? 0}
                onUse={(name) => storeModel.mutate(name)}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
