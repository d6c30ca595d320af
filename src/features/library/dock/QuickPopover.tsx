import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { FloatingLayerContext, LAYER, isInPopupLayer } from "../../../shared/ui/layers";

export const POPOVER_WIDTH = 300;
const GAP = 6;
const EDGE = 8;
const BOTTOM_ROOM = 14;
const MIN_HEIGHT = 160;

export interface PopoverPlacement {
  top: number;
  left: number;
  maxHeight: number;
}

/** Below the anchor, left edges aligned, kept clear of both window edges. */
export function placePopover(
  anchor: { left: number; bottom: number },
  viewport: { width: number; height: number },
): PopoverPlacement {
  const left = Math.max(EDGE, Math.min(anchor.left, viewport.width - POPOVER_WIDTH - EDGE));
  return {
    top: anchor.bottom + GAP,
    left,
    maxHeight: Math.max(MIN_HEIGHT, viewport.height - anchor.bottom - BOTTOM_ROOM),
  };
}

export interface QuickPopoverProps {
  anchorRef: RefObject<HTMLElement | null>;
  caption: string;
  onClose: () => void;
  children: ReactNode;
}

/** A small popover of the dock's toolbar, drawn at the top level of the page. */
export function QuickPopover({ anchorRef, caption, onClose, children }: QuickPopoverProps) {
  const popoverRef = useRef<HTMLDivElement | null>(null);
  const [placement, setPlacement] = useState<PopoverPlacement | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const place = useCallback(() => {
    const anchor = anchorRef.current;
    if (!anchor) return;
    const rect = anchor.getBoundingClientRect();
    setPlacement(placePopover(rect, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchorRef]);

  useLayoutEffect(place, [place]);

  useEffect(() => {
    // Lists and dropdowns opened inside the popover are drawn elsewhere on the
    // page and count as part of it.
    const inside = (target: EventTarget | null) =>
      target instanceof Node &&
      (popoverRef.current?.contains(target) || anchorRef.current?.contains(target) || isInPopupLayer(target));
    const onPointerDown = (event: PointerEvent) => {
      if (!inside(event.target)) closeRef.current();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    const onScroll = (event: Event) => {
      const target = event.target;
      const own =
        target instanceof Node &&
        (popoverRef.current?.contains(target) || isInPopupLayer(target));
      if (!own) closeRef.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", place);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", place);
    };
  }, [anchorRef, place]);

  // Select lists opened in the popover stack above it, not beside it.
  return createPortal(
    <FloatingLayerContext.Provider value={LAYER.select}>
      <div
        ref={popoverRef}
        className="dock-popover"
        role="dialog"
        aria-label={caption}
        style={{
          width: POPOVER_WIDTH,
          top: placement?.top ?? 0,
          left: placement?.left ?? 0,
          maxHeight: placement?.maxHeight,
          visibility: placement ? "visible" : "hidden",
        }}
      >
        <div className="dock-popover-caption">{caption}</div>
        {children}
      </div>
    </FloatingLayerContext.Provider>,
    document.body,
  );
}
