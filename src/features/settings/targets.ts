// Named places in the settings view that other parts of the interface open.

export type SettingsCategory = "general" | "ai-providers" | "analysis-usage" | "sync";
export type AiSettingsSubTab =
  | "providers"
  | "analysis"
  | "translation"
  | "background-translation";

export interface SettingsTargetShape {
  category: SettingsCategory;
  aiSubTab?: AiSettingsSubTab;
  focusId?: string;
}

export const AI_PROVIDERS_TARGET = {
  category: "ai-providers",
  aiSubTab: "providers",
} as const satisfies SettingsTargetShape;

/** The id of the tag-translation language field, focused by the target below. */
export const TAG_TRANSLATION_LANGUAGE_FIELD_ID = "tag-translation-language";

export const TAG_TRANSLATION_LANGUAGE_TARGET = {
  category: "ai-providers",
  aiSubTab: "translation",
  focusId: TAG_TRANSLATION_LANGUAGE_FIELD_ID,
} as const satisfies SettingsTargetShape;
