// The translation engine "custom": an OpenAI-compatible server of the user's
// own, or the one already set up for vision.
import { useDictionary } from "../../../shared/i18n";
import { ToggleSwitch } from "../../../shared/ui";
import { resolveTranslationServer } from "../../translation";
import { ApiKeyField, ConnectionTestButton, SettingsField } from "../ai/blocks";
import { testOpenAiCompatibleServer } from "../ai/connectionProbes";
import { BaseUrlField, CUSTOM_BASE_URL_PLACEHOLDER, useStoredText } from "../ai/providerPanels";
import { SettingRow } from "../SettingRow";
import {
  SETTINGS_KEYS,
  flagText,
  parseDefaultOffFlag,
  useAppSetting,
  useParsedAppSetting,
  useSetAppSetting,
} from "../../preferences";

export function CustomTranslationServerForm() {
  const t = useDictionary();
  const engine = t.translationSettings.engine;
  const useVision = useParsedAppSetting(SETTINGS_KEYS.translationCustomUseVisionServer, parseDefaultOffFlag);
  const storeUseVision = useSetAppSetting(SETTINGS_KEYS.translationCustomUseVisionServer);
  const visionUrl = useAppSetting(SETTINGS_KEYS.customBaseUrl);
  const ownUrl = useAppSetting(SETTINGS_KEYS.translationCustomBaseUrl);
  const storeOwnUrl = useSetAppSetting(SETTINGS_KEYS.translationCustomBaseUrl);
  const model = useAppSetting(SETTINGS_KEYS.translationCustomModel);
  const storeModel = useSetAppSetting(SETTINGS_KEYS.translationCustomModel);
  const [urlText, setUrlText] = useStoredText(ownUrl.data);
  const [modelText, setModelText] = useStoredText(model.data);
  const sharing = useVision.data ?? false;
  const visionAddress = visionUrl.data ?? "";

  const runTest = async () => {
    const server = resolveTranslationServer({
      useVisionServer: sharing,
      ownBaseUrl: urlText.trim() !== "" ? urlText : ownUrl.data,
      visionBaseUrl: visionUrl.data,
    });
    if (!server.ok) return undefined;
    const name = modelText.trim() !== "" ? modelText.trim() : model.data ?? "";
    return testOpenAiCompatibleServer(server.baseUrl, server.apiKeySlot, name);
  };

  return (
    <div className="custom-translation-form">
      <div className="settings-field__caption">{engine.customIntro}</div>
      <SettingRow
        title={engine.useVisionServerLabel}
        caption={engine.useVisionServerHint}
        control={
          <ToggleSwitch
            checked={sharing}
            label={engine.useVisionServerLabel}
            onChange={(next) => storeUseVision.mutate(flagText(next))}
          />
        }
      />
      {sharing ? (
        <SettingsField label={t.aiProviders.custom.baseUrlLabel}>
          <input
            className="settings-input"
            aria-label={t.aiProviders.custom.baseUrlLabel}
            readOnly
            disabled
            placeholder={CUSTOM_BASE_URL_PLACEHOLDER}
            value={visionAddress}
          />
          {visionAddress.trim() === "" && (
            <div className="settings-danger-text settings-field__caption" role="alert">
              {engine.visionServerMissing}
            </div>
          )}
        </SettingsField>
      ) : (
        <>
          <BaseUrlField
            text={urlText}
            setText={setUrlText}
            stored={ownUrl.data}
            onStore={(url) => storeOwnUrl.mutate(url)}
          />
          <ApiKeyField
            provider="custom_translation"
            label={t.aiProviders.custom.apiKeyLabel}
            placeholder={t.aiProviders.custom.apiKeyPlaceholder}
            caption={t.aiProviders.custom.apiKeyHint}
          />
        </>
      )}
      <SettingsField label={engine.modelLabel} caption={engine.modelHint}>
        <input
          className="settings-input"
          aria-label={engine.modelLabel}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          placeholder="Qwen/Qwen2.5-3B-Instruct"
          value={modelText}
          onChange={(event) => setModelText(event.target.value)}
          onBlur={() => {
            const trimmed = modelText.trim();
            if (trimmed !== (model.data ?? "")) storeModel.mutate(trimmed);
          }}
        />
      </SettingsField>
      <ConnectionTestButton run={runTest} />
    </div>
  );
}
