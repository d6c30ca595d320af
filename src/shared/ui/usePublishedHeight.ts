// Floating notices (toasts, background-task cards) publish the height they take
// at the bottom of the window as CSS properties on the root element, so the
// main area ends above them and no card or control lies under a notice.
import { useCallback, useEffect, useRef } from "react";

/** The room kept between a notice column and the content above it. */
export const NOTICE_MARGIN_PX = 8;

const DOCK_RESERVED_HEIGHT_PROPERTY = "--prompt-dock-reserved-height";

export const TOAST_RESERVED_HEIGHT_PROPERTY = "--toast-reserved-height";
export const TASKS_RESERVED_HEIGHT_PROPERTY = "--tasks-reserved-height";

/** The strip the shown notices take off the bottom of the main area, in px. */
export function noticeReservedHeight(): number {
  const style = document.documentElement.style;
  const read = (property: string) => Number.parseFloat(style.getPropertyValue(property)) || 0;
  return Math.max(read(TOAST_RESERVED_HEIGHT_PROPERTY), read(TASKS_RESERVED_HEIGHT_PROPERTY));
}

/**
 * The strip a fixed notice column takes above the docked prompt dock: from the
 * column's top (as laid out, before any entrance transform) down to the dock,
 * with a margin; 0 for a column that is not drawn.
 */
export function noticeStripHeight(bottomPx: number, heightPx: number, dockReservedPx: number): number {
  if (!(heightPx > 0)) return 0;
  return Math.ceil(Math.max(0, bottomPx + heightPx - dockReservedPx)) + NOTICE_MARGIN_PX;
}

/**
 * A ref for a fixed notice column at the bottom of the window: while `shown`,
 * the strip it takes is kept in `property`; 0px otherwise and once it is gone.
 */
export function usePublishedHeight<T extends HTMLElement>(property: string, shown: boolean) {
  const cleanup = useRef<(() => void) | null>(null);
  const publish = (height: number) => {
    const style = document.documentElement.style;
    const value = `${height}px`;
    // Only a change is written: the root's style is watched below.
    if (style.getPropertyValue(property) !== value) style.setProperty(property, value);
  };

  const ref = useCallback(
    (element: T | null) => {
      cleanup.current?.();
      cleanup.current = null;
      if (!element) {
        publish(0);
        return;
      }
      const measure = () => {
        const root = document.documentElement.style;
        const dock = Number.parseFloat(root.getPropertyValue(DOCK_RESERVED_HEIGHT_PROPERTY)) || 0;
        const bottom = Number.parseFloat(getComputedStyle(element).bottom) || 0;
        publish(noticeStripHeight(bottom, element.offsetHeight, dock));
      };
      measure();
      // The column grows with its notices and moves with the dock and the window.
      const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
      resize?.observe(element);
      const styles = typeof MutationObserver === "undefined" ? null : new MutationObserver(measure);
      styles?.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
      window.addEventListener("resize", measure);
      cleanup.current = () => {
        resize?.disconnect();
        styles?.disconnect();
        window.removeEventListener("resize", measure);
      };
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [property],
  );

  useEffect(() => {
    if (!shown) publish(0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, property]);

  useEffect(
    () => () => {
      cleanup.current?.();
      cleanup.current = null;
      publish(0);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [property],
  );
  return ref;
}
