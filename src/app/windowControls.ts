// Window operations of the shell. They are fire-and-forget: a refusal (the
// serve host in a browser has no window to move) has no visible effect.

import { useEffect, useState } from "react";

import { invoke, listen, runsInBrowserTab } from "../ipc/bridge";

function send(command: string): void {
  invoke<unknown>(command).catch(() => undefined);
}

export const windowControls = {
  minimize: () => send("plugin:window|minimize"),
  toggleMaximize: () => send("plugin:window|toggle_maximize"),
  close: () => send("plugin:window|close"),
  startDragging: () => send("plugin:window|start_dragging"),
};

interface NavigatorLike {
  platform?: string;
  userAgent?: string;
}

function currentNavigator(): NavigatorLike {
  return typeof navigator === "undefined" ? {} : navigator;
}

/** The platform string starts with "win"; with no platform string, the user agent names Windows. */
export function isWindowsPlatform(nav: NavigatorLike = currentNavigator()): boolean {
  const platform = nav.platform ?? "";
  if (platform !== "") return platform.toLowerCase().startsWith("win");
  return /\bWindows\b/.test(nav.userAgent ?? "");
}

export function isMacPlatform(nav: NavigatorLike = currentNavigator()): boolean {
  const platform = nav.platform ?? "";
  if (platform !== "") return platform.toLowerCase().startsWith("mac");
  return /\bMac OS X\b|\bMacintosh\b/.test(nav.userAgent ?? "");
}

/**
 * Where the system draws its own window buttons (macOS) the title bar leaves
 * room for them; everywhere else the window is frameless and the title bar
 * draws minimize, maximize and close itself.
 */
export function titleBarWindowButtons(nav: NavigatorLike = currentNavigator()): {
  systemButtonsSpacer: boolean;
  ownButtons: boolean;
} {
  const mac = !isWindowsPlatform(nav) && isMacPlatform(nav);
  return { systemButtonsSpacer: mac, ownButtons: !mac };
}

export const DOUBLE_PRESS_MS = 400;
export const DOUBLE_PRESS_DISTANCE = 4;

export interface RecordedPress {
  time: number;
  x: number;
  y: number;
}

/**
 * Whether a press completes a double press. The system takes the mouse over
 * during a drag, so the second press of a double click may arrive with a
 * click count of 1; time and distance tell it apart then.
 */
export function isDoublePress(
  press: RecordedPress & { detail: number },
  last: RecordedPress | null,
): boolean {
  if (press.detail >= 2) return true;
  if (last === null) return false;
  return (
    press.time - last.time < DOUBLE_PRESS_MS &&
    Math.abs(press.x - last.x) <= DOUBLE_PRESS_DISTANCE &&
    Math.abs(press.y - last.y) <= DOUBLE_PRESS_DISTANCE
  );
}

/** The event the window host sends when the window is maximized or restored. */
export const WINDOW_STATE_EVENT = "window-state";

/**
 * Whether the window is maximized, as the host last told it: asked once, then
 * followed. A host without a window (a browser tab) answers never maximized.
 */
export function useWindowMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    // A browser tab has no window of its own to ask about.
    if (runsInBrowserTab()) return;
    let live = true;
    let unlisten: (() => void) | null = null;
    listen<{ maximized?: unknown }>(WINDOW_STATE_EVENT, ({ payload }) => {
      if (live && typeof payload?.maximized === "boolean") setMaximized(payload.maximized);
    })
      .then((remove) => {
        if (live) unlisten = remove;
        else remove();
      })
      .catch(() => undefined);
    invoke<boolean>("plugin:window|is_maximized")
      .then((answer) => {
        if (live && typeof answer === "boolean") setMaximized(answer);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return maximized;
}
