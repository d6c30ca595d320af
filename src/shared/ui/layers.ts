import { createContext, useContext, useEffect, useRef, type RefObject } from "react";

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

/**
 * Marks a popup drawn on the document body for a control that sits elsewhere
 * (a select list, a picker's dropdown). A container that closes on a press
 * outside itself treats a press in such a popup as its own.
 */
export const POPUP_LAYER_ATTRIBUTE = "data-popup-layer";

export function isInPopupLayer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${POPUP_LAYER_ATTRIBUTE}]`) !== null;
}

/**
 * Closes an open popup on a press outside both its trigger and the popup, and
 * on any scroll outside the popup: it sits at a fixed place on the page and
 * would otherwise be left behind when the trigger scrolls away.
 */
export function useDismissOnOutside(
  open: boolean,
  triggerRef: RefObject<HTMLElement | null>,
  popupRef: RefObject<HTMLElement | null>,
  onDismiss: () => void,
): void {
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent | MouseEvent) => {
      const target = event.target as Node | null;
      if (target && triggerRef.current?.contains(target)) return;
      if (target && popupRef.current?.contains(target)) return;
      if (target instanceof Element && target.closest(".virtual-scrollbar-track")) return;
      dismissRef.current();
    };
    const onScroll = (event: Event) => {
      const target = event.target as Node | null;
      if (target && popupRef.current?.contains(target)) return;
      dismissRef.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
    };
  }, [open, triggerRef, popupRef]);
}
