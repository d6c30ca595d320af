// Named places in the settings view that other parts of the interface open.

import type { SettingsTarget } from "../../app/navigation";

export type { AiSettingsTab, SettingsCategory, SettingsTarget } from "../../app/navigation";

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
