import { useEffect, useState } from "react";

import { useI18n } from "../../shared/i18n";
import {
  AI_SETTINGS_TABS,
  SETTINGS_CATEGORIES,
  type AiSettingsTab,
  type SettingsCategory,
  type SettingsTarget,
} from "../../shared/navigation";
import { SyncSettingsPage } from "../sync";
import { UsageDashboard } from "../usage";
import { AiSettingsSection } from "./ai/AiProvidersPage";
import { GeneralSettingsPage } from "./GeneralSettingsPage";
import { TAG_TRANSLATION_LANGUAGE_TARGET, aiSettingsTabLabel } from "../preferences";

import "./settings.css";

export { AI_SETTINGS_TABS, SETTINGS_CATEGORIES };

export interface SettingsViewProps {
  target?: SettingsTarget;
}

interface Place {
  category: SettingsCategory;
  subTab: AiSettingsTab;
  focusId: string | null;
}

function placeOf(target: SettingsTarget | undefined): Place {
  return {
    category: target?.category ?? "general",
    subTab: target?.aiSubTab ?? "providers",
    focusId: target?.focusId ?? null,
  };
}

/** Opens the view at the target's place; a new target object moves it there again. */
export function SettingsView({ target }: SettingsViewProps) {
  const { t } = useI18n();
  const [place, setPlace] = useState<Place>(() => placeOf(target));
  const [lastTarget, setLastTarget] = useState(target);

  // A new target object means someone asked again, even for the same place.
  // No target at all (the sidebar's Settings row) leaves the page where it is.
  if (target !== lastTarget) {
    setLastTarget(target);
    if (target) setPlace(placeOf(target));
  }

  const { category, subTab, focusId } = place;

  useEffect(() => {
    if (focusId === null) return;
    const element = document.getElementById(focusId);
    if (element) {
      element.scrollIntoView?.({ block: "nearest" });
      element.focus();
    }
    setPlace((current) => (current.focusId === null ? current : { ...current, focusId: null }));
  }, [focusId, category, subTab]);

  const chooseCategory = (next: SettingsCategory) => {
    if (next === category) return;
    setPlace({ category: next, subTab: "providers", focusId: null });
  };
  const chooseSubTab = (next: AiSettingsTab) =>
    setPlace({ category: "ai-providers", subTab: next, focusId: null });
  const applyTarget = (next: SettingsTarget) => setPlace(placeOf(next));

  const categoryLabel: Record<SettingsCategory, string> = {
    general: t.settingsNav.general,
    "ai-providers": t.settingsNav.aiProviders,
    "analysis-usage": t.settingsNav.analysisUsage,
    sync: t.settingsNav.sync,
  };

  return (
    <div className="settings-shell">
      <nav className="settings-nav" aria-label="Settings">
        {SETTINGS_CATEGORIES.map((id) =>
          id === "ai-providers" ? (
            <div
              key={id}
              className="settings-nav-group"
              role="group"
              aria-label={categoryLabel[id]}
            >
              <button
                type="button"
                className="sidebar-row settings-nav-group-row"
                data-current-group={category === id ? "true" : "false"}
                onClick={() => chooseCategory(id)}
              >
                {categoryLabel[id]}
              </button>
              {AI_SETTINGS_TABS.map((tab) => {
                const active = category === "ai-providers" && subTab === tab;
                return (
                  <button
                    key={tab}
                    type="button"
                    className="sidebar-row settings-nav-subrow"
                    data-active={active ? "true" : "false"}
                    aria-current={active ? "page" : undefined}
                    onClick={() => chooseSubTab(tab)}
                  >
                    {aiSettingsTabLabel(t, tab)}
                  </button>
                );
              })}
            </div>
          ) : (
            <button
              key={id}
              type="button"
              className="sidebar-row"
              data-active={category === id ? "true" : "false"}
              aria-current={category === id ? "page" : undefined}
              onClick={() => chooseCategory(id)}
            >
              {categoryLabel[id]}
            </button>
          ),
        )}
      </nav>
      <div className="settings-detail">
        {category === "general" && (
          <GeneralSettingsPage
            onOpenTagTranslationSettings={() => applyTarget(TAG_TRANSLATION_LANGUAGE_TARGET)}
          />
        )}
        {category === "ai-providers" && (
          <AiSettingsSection
            subTab={subTab}
            onOpenTagTranslationSettings={() =>
              applyTarget({ category: "ai-providers", aiSubTab: "translation" })
            }
          />
        )}
        {category === "analysis-usage" && (
          <>
            <h1 className="settings-page-title">{t.analysisUsage.title}</h1>
            <UsageDashboard />
          </>
        )}
        {category === "sync" && <SyncSettingsPage />}
      </div>
    </div>
  );
}
