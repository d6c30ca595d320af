import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { MainScrollContext } from "../../../shared/MainScrollContext";
import { isShortWindow, noticeReservedHeight, useWindowSize } from "../../../shared/ui";
import {
  buildRowIndex,
  computeVisibleWindow,
  EMPTY_WINDOW,
  fitRowHeight,
  GALLERY_GAP_PX,
  layoutJustifiedRows,
  type VisibleWindow,
} from "./layout";
import "./gallery.css";

export const LOAD_MORE_MARGIN_PX = 1200;
/** The window used when there is no scroll container to measure against. */
const FALLBACK_VIEWPORT_PX = 1000;

export interface JustifiedGalleryProps<T> {
  items: readonly T[];
  getKey: (item: T) => string;
  getAspectRatio: (item: T) => number;
  cardChromeHeightPx: number;
  targetRowHeightPx: number;
  renderItem: (item: T) => ReactNode;
  resetScrollKey?: string;
  hasMore?: boolean;
  isLoadingMore?: boolean;
  onLoadMore?: () => void;
}

function sameWindow(a: VisibleWindow, b: VisibleWindow): boolean {
  return a.startRow === b.startRow && a.endRow === b.endRow && a.topSpacerPx === b.topSpacerPx
    && a.bottomSpacerPx === b.bottomSpacerPx;
}

export function JustifiedGallery<T>({
  items,
  getKey,
  getAspectRatio,
  cardChromeHeightPx,
  targetRowHeightPx,
  renderItem,
  resetScrollKey,
  hasMore = false,
  isLoadingMore = false,
  onLoadMore,
}: JustifiedGalleryProps<T>) {
  const scrollRef = useContext(MainScrollContext);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const sentinelRef = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [win, setWin] = useState<VisibleWindow>(EMPTY_WINDOW);
  const shortWindow = isShortWindow(useWindowSize().height);
  const rowHeight = fitRowHeight(targetRowHeightPx, viewHeight, cardChromeHeightPx, GALLERY_GAP_PX, shortWindow);

  // Layout and the row index change only with the items and the sizes.
  const rows = useMemo(
    () => layoutJustifiedRows(items, getAspectRatio, width, rowHeight, GALLERY_GAP_PX),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, width, rowHeight],
  );
  const index = useMemo(() => buildRowIndex(rows, cardChromeHeightPx), [rows, cardChromeHeightPx]);
  const indexRef = useRef(index);
  indexRef.current = index;

  const frame = useRef<number | null>(null);
  const recompute = useRef(() => {});
  recompute.current = () => {
    const root = rootRef.current;
    const container = scrollRef?.current ?? null;
    let next: VisibleWindow;
    if (!root || !container) {
      next = computeVisibleWindow(indexRef.current, 0, FALLBACK_VIEWPORT_PX);
    } else {
      const top = container.getBoundingClientRect().top - root.getBoundingClientRect().top;
      next = computeVisibleWindow(indexRef.current, top, container.clientHeight);
      // The scrolling area's height caps the row height. A notice strip
      // shortens the area only while a notice shows: it is counted back, so a
      // toast does not re-lay the cards.
      setViewHeight(container.clientHeight + noticeReservedHeight());
    }
    setWin((current) => (sameWindow(current, next) ? current : next));
  };

  const schedule = useRef(() => {});
  schedule.current = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      recompute.current();
    });
  };

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  // The gallery's own width, measured on mount and on every resize (one
  // update per frame, a newer one replacing a pending one).
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    setWidth(root.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    let pending: number | null = null;
    const observer = new ResizeObserver((entries) => {
      const measured = entries[entries.length - 1]?.contentRect.width ?? root.clientWidth;
      if (pending !== null) cancelAnimationFrame(pending);
      pending = requestAnimationFrame(() => {
        pending = null;
        setWidth(measured);
      });
    });
    observer.observe(root);
    return () => {
      observer.disconnect();
      if (pending !== null) cancelAnimationFrame(pending);
    };
  }, []);

  useLayoutEffect(() => {
    recompute.current();
  }, [index]);

  // Scrolls and resizes of the container and the gallery's parent move the window.
  useEffect(() => {
    const container = scrollRef?.current ?? null;
    const onChange = () => schedule.current();
    container?.addEventListener("scroll", onChange, { passive: true });
    window.addEventListener("resize", onChange);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(onChange);
      if (container) observer.observe(container);
      const parent = rootRef.current?.parentElement;
      if (parent) observer.observe(parent);
    }
    return () => {
      container?.removeEventListener("scroll", onChange);
      window.removeEventListener("resize", onChange);
      observer?.disconnect();
    };
  }, [scrollRef]);

  // A new search starts at the top; paging in more results does not move.
  const lastResetKey = useRef(resetScrollKey);
  useEffect(() => {
    if (lastResetKey.current === resetScrollKey) return;
    lastResetKey.current = resetScrollKey;
    const container = scrollRef?.current;
    if (container) container.scrollTop = 0;
    recompute.current();
  }, [resetScrollKey, scrollRef]);

  const loadMore = useRef(onLoadMore);
  loadMore.current = onLoadMore;
  useEffect(() => {
    if (!hasMore || isLoadingMore || width <= 0) return;
    const sentinel = sentinelRef.current;
    if (!sentinel || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) loadMore.current?.();
      },
      { root: scrollRef?.current ?? null, rootMargin: `0px 0px ${LOAD_MORE_MARGIN_PX}px 0px` },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [hasMore, isLoadingMore, width, items.length, scrollRef]);

  const shownRows = rows.slice(win.startRow, win.endRow);
  return (
    <div className="justified-gallery" ref={rootRef}>
      <div style={{ height: win.topSpacerPx }} />
      {shownRows.map((row) => (
        <div
          key={row.items.map((entry) => getKey(entry.item)).join("|")}
          className="justified-gallery__row"
          style={{
            height: row.imageHeightPx + cardChromeHeightPx,
            gap: GALLERY_GAP_PX,
            marginBottom: GALLERY_GAP_PX,
          }}
        >
          {row.items.map((entry) => (
            <div key={getKey(entry.item)} className="justified-gallery__cell" style={{ width: entry.widthPx }}>
              {renderItem(entry.item)}
            </div>
          ))}
        </div>
      ))}
      <div style={{ height: win.bottomSpacerPx }} />
      <div ref={sentinelRef} className="justified-gallery__sentinel" />
      {isLoadingMore && <div className="justified-gallery__loading">Loading more…</div>}
    </div>
  );
}
