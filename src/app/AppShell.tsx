import { useRef, type ReactNode } from "react";

import { AppSidebar } from "./AppSidebar";
import { MainScrollContext } from "../shared/MainScrollContext";
import { useAppNavigation, type AppView } from "../shared/navigation";
import { SecureStorageBanner } from "../features/secureStorage";
import { TitleBar } from "./TitleBar";
import { VirtualScrollbar } from "../shared/ui";

export interface AppShellProps {
  currentView: AppView;
  onNavigate: (view: AppView) => void;
  children?: ReactNode;
}

/** The fixed frame: title bar, sidebar, the scrolling main area and the key-store banner. */
export function AppShell({ currentView, onNavigate, children }: AppShellProps) {
  const mainRef = useRef<HTMLElement | null>(null);
  const { isNavigating } = useAppNavigation();
  return (
    <div className="app-shell">
      <TitleBar currentView={currentView} />
      <AppSidebar currentView={currentView} onNavigate={onNavigate} />
      <MainScrollContext.Provider value={mainRef}>
        <main
          ref={mainRef}
          className="app-main"
          data-navigating={isNavigating ? "true" : undefined}
          aria-busy={isNavigating || undefined}
        >
          <div className="app-main-content">{children}</div>
        </main>
      </MainScrollContext.Provider>
      <VirtualScrollbar targetRef={mainRef} />
      <SecureStorageBanner />
    </div>
  );
}
