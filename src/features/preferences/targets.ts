// Named places in the settings view that other parts of the interface open.

import type { Dictionary } from "../../shared/i18n";
import type { AiSettingsTab, SettingsTarget } from "../../shared/navigation";

export type { AiSettingsTab, SettingsCategory, SettingsTarget } from "../../shared/navigation";

export const AI_PROVIDERS_TARGET: SettingsTarget = {
  category: "ai-providers",
  aiSubTab: "providers",
};

/** The element id of the tag-translation language field. */
export const TAG_TRANSLATION_LANGUAGE_FIELD_ID = "tag-translation-language";

export const TAG_TRANSLATION_LANGUAGE_TARGET: SettingsTarget = {
  category: "ai-providers",
  aiSubTab: "translation",
  focusId: TAG_TRANSLATION_LANGUAGE_FIELD_ID,
};

/** The name of an AI settings sub-tab, in the navigation and as its page title. */
export function aiSettingsTabLabel(t: Dictionary, tab: AiSettingsTab): string {
  const labels: Record<AiSettingsTab, string> = {
    providers: t.aiProviders.tabs.providers,
    analysis: t.aiProviders.tabs.analysisBehavior,
    translation: t.aiProviders.tabs.translation,
    "background-translation": t.aiProviders.tabs.backgroundTranslation,
  };
  return labels[tab];
}
