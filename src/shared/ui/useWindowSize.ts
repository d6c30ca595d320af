import { useEffect, useState } from "react";

export interface WindowSize {
  width: number;
  height: number;
}

function windowSize(): WindowSize {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The window's inner size, following every resize. */
export function useWindowSize(): WindowSize {
  const [size, setSize] = useState(windowSize);
  useEffect(() => {
    const onResize = () =>
      setSize((current) => {
        const next = windowSize();
        return current.width === next.width && current.height === next.height ? current : next;
      });
    window.addEventListener("resize", onResize);
    // A resize between the first render and this effect is not missed.
    onResize();
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

/**
 * Windows lower than this (an 800×600 or 1366×768 screen, a laptop's window)
 * leave the vault too little height for its filters, a docked basket and two
 * rows of cards at once: there the filters start folded to one line and a
 * bottom-docked basket to its bar, so the cards show at first sight.
 */
export const SHORT_WINDOW_HEIGHT = 800;

export function isShortWindow(height: number): boolean {
  return height < SHORT_WINDOW_HEIGHT;
}
