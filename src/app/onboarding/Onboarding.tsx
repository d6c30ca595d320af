import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { UI_LANGUAGES, interpolate, preloadUiLanguages, useI18n, type UiLanguage } from "../../shared/i18n";
import { useAppNavigation } from "../../shared/navigation";
import { Modal } from "../../shared/ui";
import { afterVaultOpens } from "../../shared/vaultOpening";
import { saveErrorReportingOptIn } from "../../features/preferences/errorReportingOptIn";
import { AI_PROVIDERS_TARGET } from "../../features/preferences/targets";
import { markOnboardingComplete, prepareOnboarding, saveOnboardingLanguage } from "./onboardingFlow";

import "./onboarding.css";

export { DEMO_SEED_ID } from "../../data/demoSeed";

type Phase = "none" | "welcome" | "consent";
type Choice = "explore" | "api-key";

const ignore = () => {};

export interface WelcomeDialogProps {
  onSetUpApiKey: () => void;
  onExplore: () => void;
}

export function WelcomeDialog({ onSetUpApiKey, onExplore }: WelcomeDialogProps) {
  const { t, setLocale } = useI18n();
  const client = useQueryClient();
  // Nothing is chosen until the user presses a language: the interface may
  // already speak one, but the choice also sets the tag-translation language,
  // which the user must pick knowingly.
  const [chosen, setChosen] = useState<UiLanguage | null>(null);
  const [invalid, setInvalid] = useState(false);
  const [attempts, setAttempts] = useState(0);
  const exploreRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    exploreRef.current?.focus();
    // The language buttons switch the texts at once; the tables are fetched
    // once the vault behind the dialog is drawn, not in its way.
    return afterVaultOpens(preloadUiLanguages);
  }, []);

  const choose = (code: UiLanguage) => {
    setChosen(code);
    setInvalid(false);
    setLocale(code);
    saveOnboardingLanguage(client, code).catch((error: unknown) =>
      console.error("saveOnboardingLanguage failed", error),
    );
  };

  const guarded = (action: () => void) => () => {
    if (chosen === null) {
      setInvalid(true);
      setAttempts((count) => count + 1);
      return;
    }
    action();
  };

  return (
    <Modal
      title={t.onboarding.title}
      onCancel={ignore}
      dismissible={false}
      width={460}
      footer={
        <div className="welcome-modal__actions">
          <button type="button" className="welcome-modal__button" onClick={guarded(onSetUpApiKey)}>
            {t.onboarding.setUpApiKey}
          </button>
          <button
            ref={exploreRef}
            type="button"
            className="welcome-modal__button welcome-modal__button--primary"
            onClick={guarded(onExplore)}
          >
            {t.onboarding.explore}
          </button>
        </div>
      }
    >
      <div className="welcome-modal">
        <img className="welcome-modal__logo" src="/favicon.svg" alt="" width={56} height={56} />
        {/* A new element per refused attempt, so the shake plays every time. */}
        <div
          key={attempts}
          className="welcome-modal__languages"
          role="radiogroup"
          aria-label={t.onboarding.languageLabel}
          aria-required="true"
          aria-invalid={invalid}
          data-invalid={invalid ? "true" : "false"}
        >
          {UI_LANGUAGES.map((language) => {
            const selected = language.value === chosen;
            return (
              <button
                key={language.value}
                type="button"
                role="radio"
                aria-checked={selected}
                data-selected={selected ? "true" : "false"}
                lang={language.value}
                className="welcome-modal__language"
                onClick={() => choose(language.value)}
              >
                {language.label}
              </button>
            );
          })}
        </div>
        {invalid && (
          <p role="alert" className="welcome-modal__error">
            {t.onboarding.languageRequired}
          </p>
        )}
        <p className="welcome-modal__note">{t.onboarding.languageNote}</p>
        <p className="welcome-modal__demo">{t.onboarding.demoNote}</p>
      </div>
    </Modal>
  );
}

export interface ErrorReportingConsentDialogProps {
  onAnswer: (allow: boolean) => void;
  isSaving: boolean;
}

export function ErrorReportingConsentDialog({ onAnswer, isSaving }: ErrorReportingConsentDialogProps) {
  const { t } = useI18n();
  return (
    <Modal
      title={t.onboarding.consent.title}
      onCancel={ignore}
      dismissible={false}
      width={460}
      footer={
        <div className="welcome-modal__actions">
          <button
            type="button"
            className="welcome-modal__button"
            disabled={isSaving}
            onClick={() => onAnswer(false)}
          >
            {t.onboarding.consent.decline}
          </button>
          <button
            type="button"
            className="welcome-modal__button welcome-modal__button--primary"
            disabled={isSaving}
            onClick={() => onAnswer(true)}
          >
            {t.onboarding.consent.allow}
          </button>
        </div>
      }
    >
      <div className="welcome-modal">
        <p className="welcome-modal__demo">{t.onboarding.consent.body}</p>
        <p className="welcome-modal__note">
          {interpolate(t.onboarding.consent.note, { tab: t.settingsNav.general })}
        </p>
      </div>
    </Modal>
  );
}

/** The first-start flow: seeds the demo card, then welcome and consent dialogs. */
export function OnboardingHost() {
  const client = useQueryClient();
  const { setView, goToSettings } = useAppNavigation();
  const [phase, setPhase] = useState<Phase>("none");
  const [choice, setChoice] = useState<Choice>("explore");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let mounted = true;
    prepareOnboarding(client).then(
      (decision) => {
        if (mounted && decision === "show") setPhase("welcome");
      },
      (error: unknown) => console.error("prepareOnboarding failed", error),
    );
    return () => {
      mounted = false;
    };
  }, [client]);

  const finish = async (allow: boolean) => {
    setSaving(true);
    try {
      await saveErrorReportingOptIn(client, allow);
      await markOnboardingComplete();
    } catch (error) {
      // Without the completion flag the flow simply shows again next time.
      console.error("saving the error-reporting choice failed", error);
    }
    setSaving(false);
    setPhase("none");
    if (choice === "api-key") goToSettings(AI_PROVIDERS_TARGET);
    else setView({ name: "all-vault", filter: "all" });
  };

  if (phase === "welcome") {
    return (
      <WelcomeDialog
        onSetUpApiKey={() => {
          setChoice("api-key");
          setPhase("consent");
        }}
        onExplore={() => {
          setChoice("explore");
          setPhase("consent");
        }}
      />
    );
  }
  if (phase === "consent") {
    return <ErrorReportingConsentDialog onAnswer={(allow) => void finish(allow)} isSaving={saving} />;
  }
  return null;
}

/** The name the application root mounts. */
export const Onboarding = OnboardingHost;
