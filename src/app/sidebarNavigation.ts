import { createContext, useContext } from "react";

import type { AppView } from "./navigation";

export interface SidebarNavigation {
  /** The view the sidebar shows as active (changes before the view has rendered). */
  currentView: AppView;
  /** Moves to a view the way the sidebar's rows do (clearing the vault filter when its scope changes). */
  navigate: (view: AppView) => void;
}

export const SidebarNavigationContext = createContext<SidebarNavigation | null>(null);

/** For sections hosted inside the sidebar (the personas list). */
export function useSidebarNavigation(): SidebarNavigation {
  const value = useContext(SidebarNavigationContext);
  if (value === null) {
    throw new Error("useSidebarNavigation() must be used within the AppSidebar");
  }
  return value;
}
