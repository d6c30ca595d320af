import { createContext, useContext } from "react";

/** Stacking levels of the floating layers (the `--z-*` tokens hold the same numbers). */
export const LAYER = {
  select: 1200,
  dialog: 1300,
  scrollbar: 2000,
  toast: 9999,
} as const;

/**
 * The stacking level of the floating layer (a dialog, say) that holds this
 * part of the tree; null outside any. Context follows the React tree through
 * portals, so a select list placed in the document body still knows which
 * layer its trigger sits in.
 */
export const FloatingLayerContext = createContext<number | null>(null);

export function useFloatingLayer(): number | null {
  return useContext(FloatingLayerContext);
}

/**
 * The level for a popup opened from inside `containerLayer`: one above that
 * layer, and never below `base`, so the popup is not drawn under its own dialog.
 * `undefined` leaves the style sheet's level in force.
 */
export function popupLayer(containerLayer: number | null, base: number): number | undefined {
  if (containerLayer === null || containerLayer < base) return undefined;
  return containerLayer + 1;
}
