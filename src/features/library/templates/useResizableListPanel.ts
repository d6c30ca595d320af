import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import { readLocal, writeLocal } from "../../../shared/localStore";

export const LIST_PANEL_MIN_WIDTH = 280;
export const LIST_PANEL_DEFAULT_WIDTH = 320;
const KEYBOARD_STEP = 16;

/**
 * The stored width when it is usable: a positive finite number, rounded and
 * never below the minimum. Anything else (missing, garbage, storage refused)
 * gives the default.
 */
export function readStoredListWidth(storageKey: string, defaultWidth: number): number {
  const raw = readLocal(storageKey);
  if (raw === null || raw.trim() === "") return defaultWidth;
  const value = Number(raw);
  if (!Number.isFinite(value) || value <= 0) return defaultWidth;
  return Math.max(LIST_PANEL_MIN_WIDTH, Math.round(value));
}

/**
 * Holds a width between the minimum and half the container. While the
 * container has not been measured (width 0) there is no upper bound, so the
 * stored width is not cut down before layout.
 */
export function clampListWidth(width: number, containerWidth: number): number {
  const max =
    containerWidth > 0
      ? Math.max(LIST_PANEL_MIN_WIDTH, Math.floor(containerWidth * 0.5))
      : Number.POSITIVE_INFINITY;
  return Math.round(Math.min(Math.max(width, LIST_PANEL_MIN_WIDTH), max));
}

export interface ResizableListPanel {
  /** The width in effect, in CSS pixels. */
  width: number;
  /** Attach to the element whose width bounds the panel (the page row). */
  containerRef: RefObject<HTMLDivElement | null>;
  isDragging: boolean;
  /** Spread onto the splitter element; add an aria-label. */
  separatorProps: {
    role: "separator";
    "aria-orientation": "vertical";
    "aria-valuenow": number;
    "aria-valuemin": number;
    tabIndex: number;
    onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
    onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void;
  };
}

export function useResizableListPanel(
  storageKey: string,
  defaultWidth: number = LIST_PANEL_DEFAULT_WIDTH,
): ResizableListPanel {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [rawWidth, setRawWidth] = useState(() => readStoredListWidth(storageKey, defaultWidth));
  const [containerWidth, setContainerWidth] = useState(0);
  const [isDragging, setIsDragging] = useState(false);
  const dragRef = useRef<{ startX: number; startWidth: number; latest: number } | null>(null);
  const containerWidthRef = useRef(0);
  containerWidthRef.current = containerWidth;

  useLayoutEffect(() => {
    const element = containerRef.current;
    if (!element) return;
    const measure = () => setContainerWidth(element.getBoundingClientRect().width);
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const width = clampListWidth(rawWidth, containerWidth);

  useEffect(() => {
    if (!isDragging) return;
    const body = document.body;
    const previousCursor = body.style.cursor;
    const previousSelect = body.style.userSelect;
    body.style.cursor = "col-resize";
    body.style.userSelect = "none";

    const onMove = (event: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag) return;
      const next = clampListWidth(
        drag.startWidth + (event.clientX - drag.startX),
        containerWidthRef.current,
      );
      drag.latest = next;
      setRawWidth(next);
    };
    const onEnd = () => {
      const drag = dragRef.current;
      dragRef.current = null;
      if (drag) writeLocal(storageKey, String(Math.round(drag.latest)));
      setIsDragging(false);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
      body.style.cursor = previousCursor;
      body.style.userSelect = previousSelect;
    };
  }, [isDragging, storageKey]);

  const onPointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      event.preventDefault();
      dragRef.current = { startX: event.clientX, startWidth: width, latest: width };
      setIsDragging(true);
    },
    [width],
  );

  const onKeyDown = useCallback(
    (event: ReactKeyboardEvent<HTMLElement>) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      event.preventDefault();
      const delta = event.key === "ArrowLeft" ? -KEYBOARD_STEP : KEYBOARD_STEP;
      const next = clampListWidth(width + delta, containerWidthRef.current);
      setRawWidth(next);
      writeLocal(storageKey, String(Math.round(next)));
    },
    [storageKey, width],
  );

  return {
    width,
    containerRef,
    isDragging,
    separatorProps: {
      role: "separator",
      "aria-orientation": "vertical",
      "aria-valuenow": width,
      "aria-valuemin": LIST_PANEL_MIN_WIDTH,
      tabIndex: 0,
      onPointerDown,
      onKeyDown,
    },
  };
}
