// The "Background Translation" sub-tab: the queue's progress and the
// translations of every tag in the vault.
import "./translation.css";

import { useEffect } from "react";

import { useDictionary } from "../../../shared/i18n";
import { useBackgroundTranslation } from "../../translation";
import { SETTINGS_KEYS, parseDefaultOffFlag, useAppSetting, useParsedAppSetting } from "../../preferences";
import { BackgroundTranslationStatus } from "./BackgroundTranslationStatus";
import { normalizeTranslationLanguage } from "../../preferences";
import { useEffectiveTranslationModel } from "./TagTranslationSettingsPage";
import { TranslationStatusList } from "./TranslationStatusList";
import { localTranslationToggleState } from "./translationModels";

export interface BackgroundTranslationPageProps {
  onOpenTagTranslationSettings: () => void;
}

export function BackgroundTranslationPage({ onOpenTagTranslationSettings }: BackgroundTranslationPageProps) {
  const t = useDictionary();
  const texts = t.translationSettings.backgroundStatus;
  const { refresh } = useBackgroundTranslation();
  const flag = useParsedAppSetting(SETTINGS_KEYS.enableLocalTranslation, parseDefaultOffFlag);
  const language = normalizeTranslationLanguage(useAppSetting(SETTINGS_KEYS.appLanguage).data);
  const effective = useEffectiveTranslationModel();

  // Opening the page wakes the queue once, so it reads the backlog afresh.
  useEffect(() => {
    refresh();
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const known = flag.isSuccess && effective.known;
  const on = known && localTranslationToggleState(flag.data, effective.model).checked;

  return (
    <div className="background-translation">
      <p className="settings-paragraph">{texts.pageCaption}</p>
      {known &&
        (on ? (
          <BackgroundTranslationStatus toggleOn language={language} />
        ) : (
          <div className="background-off">
            <div className="background-off__title">{texts.offTitle}</div>
            <p className="settings-paragraph">{texts.offBody}</p>
            <button type="button" className="accent-glass-button" onClick={onOpenTagTranslationSettings}>
              {texts.openTranslationSettings}
            </button>
          </div>
        ))}
      <TranslationStatusList language={language} />
    </div>
  );
}
