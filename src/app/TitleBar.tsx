import { useRef, type MouseEvent } from "react";

import { useVisionProviderStatus } from "../features/analysis";
import { AI_PROVIDERS_TARGET } from "../features/preferences/targets";
import { runsInBrowserTab } from "../ipc/bridge";
import { useDictionary } from "../shared/i18n";
import { useAppNavigation, viewTitle, type AppView } from "../shared/navigation";
import {
  isDoublePress,
  titleBarWindowButtons,
  useWindowMaximized,
  windowControls,
  type RecordedPress,
} from "./windowControls";

const INTERACTIVE = 'button, a, input, select, textarea, [role="button"]';

export interface TitleBarProps {
  currentView: AppView;
}

export function TitleBar({ currentView }: TitleBarProps) {
  const { goToSettings } = useAppNavigation();
  const status = useVisionProviderStatus();
  const lastPress = useRef<RecordedPress | null>(null);
  const buttons = titleBarWindowButtons();
  const maximized = useWindowMaximized();
  const hostTexts = useDictionary().hostStatus;
  // A browser tab has no window of ours to move, shrink or grow: only quitting means something there.
  const inBrowserTab = runsInBrowserTab();

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || inBrowserTab) return;
    const target = event.target as Element | null;
    if (target?.closest(INTERACTIVE)) return;
    const press = { time: event.timeStamp, x: event.clientX, y: event.clientY };
    if (isDoublePress({ ...press, detail: event.detail }, lastPress.current)) {
      lastPress.current = null;
      windowControls.toggleMaximize();
      return;
    }
    lastPress.current = press;
    windowControls.startDragging();
  };

  return (
    <header className="app-titlebar" onMouseDown={onMouseDown}>
      {buttons.systemButtonsSpacer && <div className="app-titlebar-spacer" aria-hidden="true" />}
      <div className="app-titlebar-title">corvana — {viewTitle(currentView)}</div>
      <button
        type="button"
        className="app-titlebar-status"
        title="Open Vision Provider settings"
        data-connected={status.connected ? "true" : "false"}
        data-checking={status.checking ? "true" : undefined}
        onClick={() => goToSettings(AI_PROVIDERS_TARGET)}
      >
        <span className="app-titlebar-status-dot" aria-hidden="true" />
        <span className="app-titlebar-status-label">{status.label}</span>
      </button>
      {inBrowserTab && (
        <div className="app-titlebar-windows">
          <button
            type="button"
            className="app-titlebar-quit"
            title={hostTexts.quitHint}
            onClick={windowControls.close}
          >
            {hostTexts.quit}
          </button>
        </div>
      )}
      {buttons.ownButtons && !inBrowserTab && (
        <div className="app-titlebar-windows">
          <button
            type="button"
            className="app-titlebar-windows-button"
            aria-label="Minimize"
            onClick={windowControls.minimize}
          >
            ─
          </button>
          <button
            type="button"
            className="app-titlebar-windows-button"
            aria-label={maximized ? "Restore" : "Maximize"}
            title={maximized ? "Restore" : "Maximize"}
            onClick={windowControls.toggleMaximize}
          >
            {maximized ? "❐" : "▢"}
          </button>
          <button
            type="button"
            className="app-titlebar-windows-button app-titlebar-windows-close"
            aria-label="Close"
            onClick={windowControls.close}
          >
            ✕
          </button>
        </div>
      )}
    </header>
  );
}
