import { useSyncExternalStore } from "react";

import { hostState, onHostStateChange } from "../ipc/bridge";
import { useDictionary } from "../shared/i18n";

/**
 * What a browser tab shows once the program serving it has gone: that it was
 * quit from here, or that it is not running any more, and how to start it
 * again. It covers the page, so nothing the user does there fails without a word.
 */
export function HostGoneNotice() {
  const texts = useDictionary().hostStatus;
  const state = useSyncExternalStore(onHostStateChange, hostState, () => "running" as const);
  if (state === "running") return null;
  const stopped = state === "stopped";
  return (
    <div className="host-gone" role="alertdialog" aria-modal="true" aria-labelledby="host-gone-title" data-state={state}>
      <div className="host-gone-card">
        <h1 id="host-gone-title" className="host-gone-title">
          {stopped ? texts.stoppedTitle : texts.notRunningTitle}
        </h1>
        <p className="host-gone-body">{stopped ? texts.stoppedBody : texts.notRunningBody}</p>
        <p className="host-gone-command">
          <code>corvana --serve</code>
        </p>
        <p className="host-gone-body">{texts.newAddress}</p>
      </div>
    </div>
  );
}
