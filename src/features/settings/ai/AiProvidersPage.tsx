// The "AI Settings" category of the settings view: one page per sub-tab.
import "./aiSettings.css";

import type { AiSettingsTab } from "../../../shared/navigation";
import { useDictionary } from "../../../shared/i18n";
import { SETTINGS_KEYS, parseVisionProvider, useParsedAppSetting } from "../../preferences";
import { OllamaModelsPanel } from "../ollama/OllamaModelsPanel";
import { OllamaPanel } from "../ollama/OllamaPanel";
import { BackgroundTranslationPage } from "../translation/BackgroundTranslationPage";
import { TagTranslationSettingsPage } from "../translation/TagTranslationSettingsPage";
import { AutoDecomposeField, TagDensityField, VisionResolutionField } from "./analysisFields";
import { aiSettingsTabLabel } from "../../preferences";
import { SettingsCard } from "./blocks";
import {
  ANTHROPIC_KEY_PAGE,
  ClearApiKeySection,
  CustomServerPanel,
  GeminiPanel,
  HostedModelPanel,
  OPENAI_KEY_PAGE,
  VisionProviderField,
} from "./providerPanels";

export interface AiSettingsSectionProps {
  subTab?: AiSettingsTab;
  onOpenTagTranslationSettings?: () => void;
}

export function AiSettingsSection({ subTab = "providers", onOpenTagTranslationSettings }: AiSettingsSectionProps) {
  const t = useDictionary();
  return (
    <section className="ai-settings">
      <h1 className="ai-settings__title">{aiSettingsTabLabel(t, subTab)}</h1>
      {subTab === "providers" && <ProvidersPage />}
      {subTab === "analysis" && (
        <>
          <SettingsCard>
            <VisionResolutionField />
          </SettingsCard>
          <SettingsCard>
            <TagDensityField />
          </SettingsCard>
          <SettingsCard>
            <AutoDecomposeField />
          </SettingsCard>
        </>
      )}
      {subTab === "translation" && <TagTranslationSettingsPage />}
      {subTab === "background-translation" && (
        <BackgroundTranslationPage onOpenTagTranslationSettings={onOpenTagTranslationSettings ?? (() => {})} />
      )}
    </section>
  );
}

function ProvidersPage() {
  const provider = useParsedAppSetting(SETTINGS_KEYS.visionProvider, parseVisionProvider);
  const current = provider.data ?? "gemini";
  const field = (
    <SettingsCard>
      <VisionProviderField />
    </SettingsCard>
  );
  // No panel until the stored provider is known, so the wrong one never flashes.
  if (provider.isPending) return field;
  return (
    <>
      {field}
      {current === "ollama" && (
        <>
          <OllamaPanel />
          <OllamaModelsPanel />
        </>
      )}
      {current === "custom" && <CustomServerPanel />}
      {current === "gemini" && <GeminiPanel />}
      {current === "openai" && (
        <HostedModelPanel key="openai" provider="openai" keyUrl={OPENAI_KEY_PAGE} placeholder="gpt-..." />
      )}
      {current === "anthropic" && (
        <HostedModelPanel key="anthropic" provider="anthropic" keyUrl={ANTHROPIC_KEY_PAGE} placeholder="claude-..." />
      )}
      {/* Ollama runs on this computer and takes no key: there is nothing to clear. */}
      {current !== "ollama" && <ClearApiKeySection key={current} provider={current} />}
    </>
  );
}

/** The page under the name the settings view mounts. */
export const AiProvidersPage = AiSettingsSection;
export default AiSettingsSection;
