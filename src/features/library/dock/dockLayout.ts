// Sizes, limits and stored placement of the prompt dock.
import type { DockMode } from "../basket/PromptBasketProvider";
import { readLocal } from "../../../shared/localStore";
import { isShortWindow } from "../../../shared/ui/useWindowSize";

export const DOCK_WIDTH_KEY = "promptDockWidth";
export const DOCK_HEIGHT_KEY = "promptDockHeight";
export const DOCK_POSITION_KEY = "promptDockFloatingPosition";

export const DEFAULT_DOCK_WIDTH = 360;
export const DEFAULT_DOCK_HEIGHT = 240;
export const MIN_DOCK_WIDTH = 360;
export const MIN_DOCK_HEIGHT = 160;

/** Pointer travel (px) before a press on the floating header becomes a drag. */
export const DRAG_THRESHOLD = 4;

export const RESERVED_HEIGHT_PROPERTY = "--prompt-dock-reserved-height";
export const RESERVED_WIDTH_PROPERTY = "--prompt-dock-reserved-width";

/** Room the right-docked panel leaves for the sidebar, the content and a margin. */
const SIDEBAR_ALLOWANCE = 240;
const CONTENT_ALLOWANCE = 640;
const MARGIN_ALLOWANCE = 100;

export function maxDockWidth(viewportWidth: number): number {
  const fitted = viewportWidth - SIDEBAR_ALLOWANCE - CONTENT_ALLOWANCE - MARGIN_ALLOWANCE;
  return Math.max(MIN_DOCK_WIDTH, Math.min(Math.max(MIN_DOCK_WIDTH, viewportWidth * 0.5), fitted));
}

export function maxDockHeight(viewportHeight: number): number {
  return Math.max(MIN_DOCK_HEIGHT, viewportHeight * 0.5);
}

export function clampDockWidth(width: number, viewportWidth: number): number {
  if (!Number.isFinite(width)) return DEFAULT_DOCK_WIDTH;
  return Math.min(Math.max(width, MIN_DOCK_WIDTH), maxDockWidth(viewportWidth));
}

export function clampDockHeight(height: number, viewportHeight: number): number {
  if (!Number.isFinite(height)) return DEFAULT_DOCK_HEIGHT;
  return Math.min(Math.max(height, MIN_DOCK_HEIGHT), maxDockHeight(viewportHeight));
}

/** A stored size as read; anything that is not a finite number gives the default. */
export function readStoredSize(key: string, fallback: number): number {
  const raw = readLocal(key);
  if (raw === null || raw.trim() === "") return fallback;
  const value = Number(raw);
  return Number.isFinite(value) ? value : fallback;
}

export interface DockPosition {
  left: number;
  top: number;
}

export function parseDockPosition(raw: string | null): DockPosition | null {
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    if (typeof value !== "object" || value === null) return null;
    const { left, top } = value as Record<string, unknown>;
    if (typeof left !== "number" || typeof top !== "number") return null;
    if (!Number.isFinite(left) || !Number.isFinite(top)) return null;
    return { left, top };
  } catch {
    return null;
  }
}

export function readStoredPosition(): DockPosition | null {
  return parseDockPosition(readLocal(DOCK_POSITION_KEY));
}

/** The title bar's height: it lies above the dock, so a floating panel stays below it. */
export const TITLEBAR_HEIGHT = 40;

/** Keeps a floating panel inside the window and below the title bar. */
export function clampFloatingPosition(
  position: DockPosition,
  panel: { width: number; height: number },
  viewport: { width: number; height: number },
  minTop = TITLEBAR_HEIGHT,
): DockPosition {
  const maxLeft = Math.max(0, viewport.width - panel.width);
  const maxTop = Math.max(minTop, viewport.height - panel.height);
  return {
    left: Math.min(Math.max(position.left, 0), maxLeft),
    top: Math.min(Math.max(position.top, minTop), maxTop),
  };
}

export function exceedsDragThreshold(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD;
}

/**
 * The narrowest main area a right-docked panel may leave beside the sidebar.
 * Below it the panel gives way: it narrows first and, when even its minimum
 * width does not fit, it docks at the bottom until the window is wide again.
 */
export const MIN_MAIN_WIDTH = 480;

/**
 * The least height a bottom-docked panel leaves the main area: room for the
 * page's header and two rows of cards. Below it the panel shrinks and, when
 * even its minimum height does not fit (or the window is short, see
 * `SHORT_WINDOW_HEIGHT`), folds down to its header bar.
 */
export const MIN_MAIN_HEIGHT = 420;

/** The height of a bottom panel folded down to its header bar. */
export const DOCK_BAR_HEIGHT = 52;

export interface DockPlacement {
  /** The mode the panel is drawn in: the chosen one unless the right edge has no room. */
  mode: DockMode;
  width: number;
  height: number;
  /**
   * A bottom panel with no room for its body: it takes only its header bar
   * from the main area and opens over the content on demand, at `height`.
   */
  bar: boolean;
}

/**
 * Where and how large the panel is drawn in a window of this size; stored
 * sizes are held to it but never changed, so the user's own size comes back
 * when the window has room again.
 */
export function dockPlacement(
  mode: DockMode,
  stored: { width: number; height: number },
  viewport: { width: number; height: number },
): DockPlacement {
  const room = viewport.width - SIDEBAR_ALLOWANCE - MIN_MAIN_WIDTH;
  const width = Math.min(clampDockWidth(stored.width, viewport.width), Math.max(room, MIN_DOCK_WIDTH));
  const drawn: DockMode = mode === "right" && room < MIN_DOCK_WIDTH ? "bottom" : mode;
  const height = clampDockHeight(stored.height, viewport.height);
  if (drawn !== "bottom") return { mode: drawn, width, height, bar: false };
  const heightRoom = viewport.height - TITLEBAR_HEIGHT - MIN_MAIN_HEIGHT;
  // In a short window even the least height would leave the cards a strip.
  if (heightRoom < MIN_DOCK_HEIGHT || isShortWindow(viewport.height)) return { mode: drawn, width, height, bar: true };
  return { mode: drawn, width, height: Math.min(height, heightRoom), bar: false };
}

/** The space a docked, expanded panel takes from the rest of the window (a folded one: its bar). */
export function reservedSpace(
  mode: DockMode,
  expanded: boolean,
  width: number,
  height: number,
  bar = false,
): { width: string; height: string } {
  return {
    width: expanded && mode === "right" ? `${width}px` : "0px",
    height: expanded && mode === "bottom" ? `${bar ? DOCK_BAR_HEIGHT : height}px` : "0px",
  };
}

export type DockVisibility = "expanded" | "collapsed" | "hidden";

export function dockVisibility(isOpen: boolean, itemCount: number): DockVisibility {
  if (isOpen) return "expanded";
  return itemCount > 0 ? "collapsed" : "hidden";
}

/** Accessible name of the trigger button. */
export function triggerLabel(count: number): string {
  if (count === 0) return "Open prompt basket";
  return `Open prompt basket (${count} ${count === 1 ? "tag" : "tags"})`;
}
