import { useEffect, useState, type RefObject } from "react";
import { createPortal } from "react-dom";

export interface VirtualScrollbarProps {
  targetRef: RefObject<HTMLElement | null>;
}

const TRACK_WIDTH = 5;
const EDGE_GAP = 3;
const MIN_THUMB = 24;
const LINGER_MS = 800;

export interface ScrollbarGeometry {
  top: number;
  left: number;
  height: number;
  thumbHeight: number;
  thumbOffset: number;
}

/** Where the track and thumb go for a container, or null when its content fits. */
export function scrollbarGeometry(metrics: {
  rectTop: number;
  rectRight: number;
  clientHeight: number;
  scrollHeight: number;
  scrollTop: number;
}): ScrollbarGeometry | null {
  const { clientHeight, scrollHeight, scrollTop } = metrics;
  if (scrollHeight <= clientHeight + 1) return null;
  const thumbHeight = Math.max(MIN_THUMB, (clientHeight * clientHeight) / scrollHeight);
  const range = scrollHeight - clientHeight;
  const ratio = range > 0 ? Math.min(1, Math.max(0, scrollTop / range)) : 0;
  return {
    top: metrics.rectTop,
    left: metrics.rectRight - TRACK_WIDTH - EDGE_GAP,
    height: clientHeight,
    thumbHeight,
    thumbOffset: ratio * (clientHeight - thumbHeight),
  };
}

/**
 * Native scrollbars are hidden everywhere; this draws a thin one over a
 * scrolling container, visible while the pointer is over it and briefly after
 * a scroll.
 */
export function VirtualScrollbar({ targetRef }: VirtualScrollbarProps) {
  const [geometry, setGeometry] = useState<ScrollbarGeometry | null>(null);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    const target = targetRef.current;
    if (!target) return;
    let hovered = false;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;

    const measure = () => {
      const rect = target.getBoundingClientRect();
      const next = scrollbarGeometry({
        rectTop: rect.top + target.clientTop,
        rectRight: rect.right,
        clientHeight: target.clientHeight,
        scrollHeight: target.scrollHeight,
        scrollTop: target.scrollTop,
      });
      setGeometry((current) =>
        current !== null &&
        next !== null &&
        current.top === next.top &&
        current.left === next.left &&
        current.height === next.height &&
        current.thumbHeight === next.thumbHeight &&
        current.thumbOffset === next.thumbOffset
          ? current
          : next,
      );
    };
    const lingerThenHide = () => {
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => {
        if (!hovered) setVisible(false);
      }, LINGER_MS);
    };
    const onScroll = () => {
      measure();
      setVisible(true);
      if (!hovered) lingerThenHide();
    };
    const onEnter = () => {
      hovered = true;
      clearTimeout(hideTimer);
      measure();
      setVisible(true);
    };
    const onLeave = () => {
      hovered = false;
      lingerThenHide();
    };

    measure();
    target.addEventListener("scroll", onScroll, { passive: true });
    target.addEventListener("pointerenter", onEnter);
    target.addEventListener("pointerleave", onLeave);
    window.addEventListener("resize", measure);
    const resizeObserver =
      typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resizeObserver?.observe(target);
    // Content growing inside the container changes the scroll height without
    // resizing the container itself.
    // Batched to one measurement per frame: a gallery can change many nodes at once.
    let frame: number | null = null;
    const measureSoon = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        measure();
      });
    };
    const mutationObserver =
      typeof MutationObserver === "undefined" ? null : new MutationObserver(measureSoon);
    mutationObserver?.observe(target, { childList: true, subtree: true });
    // The container moves without resizing when something around it ends an
    // animation (a dialog scaling in, the main area making room for the dock):
    // the track is placed again where the container came to rest.
    document.addEventListener("transitionend", measureSoon, true);

    return () => {
      document.removeEventListener("transitionend", measureSoon, true);
      clearTimeout(hideTimer);
      if (frame !== null) cancelAnimationFrame(frame);
      target.removeEventListener("scroll", onScroll);
      target.removeEventListener("pointerenter", onEnter);
      target.removeEventListener("pointerleave", onLeave);
      window.removeEventListener("resize", measure);
      resizeObserver?.disconnect();
      mutationObserver?.disconnect();
    };
  }, [targetRef]);

  if (geometry === null || typeof document === "undefined") return null;
  return createPortal(
    <div
      className="virtual-scrollbar-track"
      data-visible={visible ? "true" : "false"}
      style={{
        top: geometry.top,
        left: geometry.left,
        height: geometry.height,
        width: TRACK_WIDTH,
      }}
    >
      <div
        className="virtual-scrollbar-thumb"
        style={{ height: geometry.thumbHeight, transform: `translateY(${geometry.thumbOffset}px)` }}
      />
    </div>,
    document.body,
  );
}

/** Other name of the same piece. */
export const OverlayScrollbar = VirtualScrollbar;
