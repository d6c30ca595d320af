import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export type ActiveOverlay = "inspector" | "dock";

export interface OverlayFocusValue {
  activeOverlay: ActiveOverlay;
  focusInspector: () => void;
  focusDock: () => void;
}

const OverlayFocusContext = createContext<OverlayFocusValue | null>(null);

/** Decides whether the image inspector or the prompt dock lies on top: whichever was touched last. */
export function OverlayFocusProvider({ children }: { children: ReactNode }) {
  const [activeOverlay, setActiveOverlay] = useState<ActiveOverlay>("inspector");
  const focusInspector = useCallback(() => setActiveOverlay("inspector"), []);
  const focusDock = useCallback(() => setActiveOverlay("dock"), []);

  useEffect(() => {
    document.documentElement.setAttribute("data-active-overlay", activeOverlay);
  }, [activeOverlay]);

  const value = useMemo(
    () => ({ activeOverlay, focusInspector, focusDock }),
    [activeOverlay, focusInspector, focusDock],
  );
  return <OverlayFocusContext.Provider value={value}>{children}</OverlayFocusContext.Provider>;
}

export function useOverlayFocus(): OverlayFocusValue {
  const value = useContext(OverlayFocusContext);
  if (!value) throw new Error("useOverlayFocus() must be called within an OverlayFocusProvider");
  return value;
}
