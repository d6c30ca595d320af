// The "AI Settings" category of the settings view: one page per sub-tab.
export type AiSettingsSubTab = "providers" | "analysis" | "translation" | "background-translation";

export interface AiSettingsSectionProps {
  subTab?: AiSettingsSubTab;
  onOpenTagTranslationSettings?: () => void;
}

export function AiSettingsSection({ subTab = "providers" }: AiSettingsSectionProps) {
  return <h1>{subTab}</h1>;
}

export const AiProvidersPage = AiSettingsSection;
export default AiSettingsSection;
