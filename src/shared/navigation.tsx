import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useState,
  useTransition,
  type ReactNode,
} from "react";

export type SettingsCategory = "general" | "ai-providers" | "analysis-usage" | "sync";
export type AiSettingsTab =
  | "providers"
  | "analysis"
  | "translation"
  | "background-translation";

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  "general",
  "ai-providers",
  "analysis-usage",
  "sync",
];

export const AI_SETTINGS_TABS: readonly AiSettingsTab[] = [
  "providers",
  "analysis",
  "translation",
  "background-translation",
];

export interface SettingsTarget {
  category: SettingsCategory;
  aiSubTab?: AiSettingsTab;
  focusId?: string;
}

export type AppView =
  | { name: "all-vault"; filter: "all" | "inbox" }
  | { name: "persona-detail"; personaId: string }
  | { name: "prompt-templates" }
  | { name: "tag-insights" }
  | { name: "settings"; target?: SettingsTarget };

export const DEFAULT_VIEW: AppView = { name: "all-vault", filter: "all" };

export interface AppNavigation {
  view: AppView;
  setView: (view: AppView) => void;
  goToSettings: (target?: SettingsTarget) => void;
  isNavigating: boolean;
}

const AppNavigationContext = createContext<AppNavigation | null>(null);

export function AppNavigationProvider({ children }: { children: ReactNode }) {
  const [view, setViewState] = useState<AppView>(DEFAULT_VIEW);
  const [isNavigating, startTransition] = useTransition();

  // A transition keeps the current view on screen (dimmed) until the next one
  // has rendered; a later change during a pending one simply wins.
  const setView = useCallback((next: AppView) => {
    startTransition(() => setViewState(next));
  }, []);

  // A fresh target object on every call, so asking again while the settings
  // view is already open still moves it to the new target.
  const goToSettings = useCallback(
    (target?: SettingsTarget) => {
      setView(target ? { name: "settings", target: { ...target } } : { name: "settings" });
    },
    [setView],
  );

  const value = useMemo(
    () => ({ view, setView, goToSettings, isNavigating }),
    [view, setView, goToSettings, isNavigating],
  );
  return <AppNavigationContext.Provider value={value}>{children}</AppNavigationContext.Provider>;
}

export function useAppNavigation(): AppNavigation {
  const value = useContext(AppNavigationContext);
  if (value === null) {
    throw new Error("useAppNavigation() must be used within an AppNavigationProvider");
  }
  return value;
}

/** Same view for highlighting purposes: settings matches any target. */
export function isSameView(a: AppView, b: AppView): boolean {
  if (a.name !== b.name) return false;
  if (a.name === "all-vault" && b.name === "all-vault") return a.filter === b.filter;
  if (a.name === "persona-detail" && b.name === "persona-detail") {
    return a.personaId === b.personaId;
  }
  return true;
}

/**
 * Which vault filter a view works on: both vault views share one, each
 * persona has its own, the other views have none (and leave it alone).
 */
export function filterScopeKey(view: AppView): string | null {
  if (view.name === "all-vault") return "vault";
  if (view.name === "persona-detail") return `persona:${view.personaId}`;
  return null;
}

/** The frame's own title of a view; English in every interface language. */
export function viewTitle(view: AppView): string {
  switch (view.name) {
    case "all-vault":
      return view.filter === "inbox" ? "Inbox" : "All Vault";
    case "persona-detail":
      return "Persona";
    case "prompt-templates":
      return "Prompt Templates";
    case "tag-insights":
      return "Tag Insights";
    case "settings":
      return "Settings";
  }
}
