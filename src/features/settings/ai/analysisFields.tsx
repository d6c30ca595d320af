// The analysis page: image resolution, tag density and analysis on import.
import { useDictionary } from "../../../shared/i18n";
import { Select } from "../../../shared/ui";
import {
  SETTINGS_KEYS,
  flagText,
  parseDecomposeTagDensity,
  parseDefaultOnFlag,
  parseVisionImageResolution,
  useParsedAppSetting,
  useSetAppSetting,
} from "../../preferences";
import { SettingsField } from "./blocks";
import { LightBulbIcon } from "./icons";

export function VisionResolutionField() {
  const t = useDictionary();
  const texts = t.aiProviders.visionResolution;
  const value = useParsedAppSetting(SETTINGS_KEYS.visionImageResolution, parseVisionImageResolution);
  const store = useSetAppSetting(SETTINGS_KEYS.visionImageResolution);
  return (
    <SettingsField label={texts.label} caption={texts.caption}>
      <Select
        aria-label={texts.label}
        fullWidth
        value={value.data ?? "fast"}
        options={[
          { value: "fast", label: texts.optionFast },
          { value: "balanced", label: texts.optionBalanced },
          { value: "quality", label: texts.optionQuality },
        ]}
        onChange={(next) => store.mutate(next)}
      />
    </SettingsField>
  );
}

function TipCaption({ caption, tip }: { caption: string; tip: string }) {
  return (
    <>
      <span>{caption}</span>
      <span className="settings-caption-line">
        <LightBulbIcon size={12} />
        <span>{tip}</span>
      </span>
    </>
  );
}

export function TagDensityField() {
  const t = useDictionary();
  const texts = t.aiProviders.tagDensity;
  const value = useParsedAppSetting(SETTINGS_KEYS.decomposeTagDensity, parseDecomposeTagDensity);
  const store = useSetAppSetting(SETTINGS_KEYS.decomposeTagDensity);
  return (
    <SettingsField label={texts.label} caption={<TipCaption caption={texts.caption} tip={texts.tip} />}>
      <Select
        aria-label={texts.label}
        fullWidth
        value={value.data ?? "standard"}
        options={[
          { value: "compact", label: texts.optionCompact },
          { value: "standard", label: texts.optionStandard },
          { value: "exhaustive", label: texts.optionExhaustive },
        ]}
        onChange={(next) => store.mutate(next)}
      />
    </SettingsField>
  );
}

export function AutoDecomposeField() {
  const t = useDictionary();
  const texts = t.aiProviders.autoDecompose;
  const value = useParsedAppSetting(SETTINGS_KEYS.autoDecompose, parseDefaultOnFlag);
  const store = useSetAppSetting(SETTINGS_KEYS.autoDecompose);
  const checked = value.data ?? true;
  return (
    <SettingsField label={texts.label} caption={<TipCaption caption={texts.caption} tip={texts.tip} />}>
      <label className="settings-checkbox">
        <input type="checkbox" checked={checked} onChange={() => store.mutate(flagText(!checked))} />
        <span>{texts.checkboxLabel}</span>
      </label>
    </SettingsField>
  );
}
