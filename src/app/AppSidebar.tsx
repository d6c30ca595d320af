import { useCallback, useOptimistic, useTransition, type ReactNode } from "react";

import { PersonasSection } from "../features/library/personas";
import { useFilterState } from "../features/library/vault/FilterProvider";
import { AppLogo } from "./AppLogo";
import { DEFAULT_VIEW, filterScopeKey, isSameView, type AppView } from "../shared/navigation";
import { DocumentIcon, GearIcon, GridIcon, IconLabel, TagIcon, TrayIcon } from "../shared/ui";

export interface AppSidebarProps {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
}

interface RowProps {
  icon: ReactNode;
  label: string;
  active: boolean;
  onClick: () => void;
}

function SidebarRow({ icon, label, active, onClick }: RowProps) {
  return (
    <button
      type="button"
      className="sidebar-row"
      data-active={active ? "true" : undefined}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
    >
      <IconLabel icon={icon}>{label}</IconLabel>
    </button>
  );
}

const MAIN_ROWS: ReadonlyArray<{ label: string; view: AppView; icon: () => ReactNode }> = [
  { label: "All Vault", view: { name: "all-vault", filter: "all" }, icon: () => <GridIcon /> },
  { label: "Inbox", view: { name: "all-vault", filter: "inbox" }, icon: () => <TrayIcon /> },
  { label: "Templates", view: { name: "prompt-templates" }, icon: () => <DocumentIcon /> },
  { label: "Tag Insights", view: { name: "tag-insights" }, icon: () => <TagIcon /> },
];

const SETTINGS_VIEW: AppView = { name: "settings" };

export function AppSidebar({ currentView, onNavigate }: AppSidebarProps) {
  const { clearAll } = useFilterState();
  // The highlight moves at once; the real view follows when it has rendered.
  const [shownView, setShownView] = useOptimistic(currentView);
  const [, startTransition] = useTransition();

  const navigate = useCallback(
    (target: AppView) => {
      startTransition(() => {
        const previousKey = filterScopeKey(shownView);
        setShownView(target);
        const nextKey = filterScopeKey(target);
        // Each persona and the vault have a filter scope of their own; a
        // detour through a view without one keeps the filter.
        if (previousKey !== null && nextKey !== null && previousKey !== nextKey) clearAll();
        onNavigate(target);
      });
    },
    [shownView, setShownView, clearAll, onNavigate],
  );

  return (
    <nav className="app-sidebar" aria-label="Main">
      <AppLogo onClick={() => navigate(DEFAULT_VIEW)} />
      <div className="sidebar-nav-group">
        {MAIN_ROWS.map((row) => (
          <SidebarRow
            key={row.label}
            icon={row.icon()}
            label={row.label}
            active={isSameView(shownView, row.view)}
            onClick={() => navigate(row.view)}
          />
        ))}
      </div>
      <PersonasSection activeView={shownView} onNavigate={navigate} />
      <div className="sidebar-footer">
        <SidebarRow
          icon={<GearIcon />}
          label="Settings"
          active={shownView.name === "settings"}
          onClick={() => navigate(SETTINGS_VIEW)}
        />
      </div>
    </nav>
  );
}
