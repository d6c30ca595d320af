import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { ipcCommands } from "../ipc/bindings.generated";
import { listen } from "../ipc/bridge";
import { syncRunRegistry } from "../features/sync";
import { useDictionary } from "../shared/i18n";
import { listenSafely } from "../shared/listenSafely";
import { afterVaultOpens } from "../shared/vaultOpening";
import { Modal } from "../shared/ui";
import { windowControls } from "./windowControls";

export const SYNC_CLOSE_REQUESTED_EVENT = "sync-close-requested";

/**
 * Keeps the back end told whether a sync runs (so it holds a close back) and
 * asks the user what to do when it did hold one back.
 */
export function SyncCloseGuard() {
  const closeGuard = useDictionary().sync.closeGuard;
  const syncing = useSyncExternalStore(
    syncRunRegistry.subscribe,
    () => syncRunRegistry.isAnyActive(),
    () => false,
  );
  const [open, setOpen] = useState(false);
  const keepGoingRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    const tell = () => {
      ipcCommands.setSyncInProgress(syncing).catch((error: unknown) => {
        console.error("setSyncInProgress failed", error);
      });
    };
    // A sync that starts is told at once; "none runs" can wait for the vault
    // to open, and is dropped when a sync starts before it was sent.
    if (syncing) {
      tell();
      return undefined;
    }
    return afterVaultOpens(tell);
  }, [syncing]);

  useEffect(
    () => listenSafely(() => listen(SYNC_CLOSE_REQUESTED_EVENT, () => setOpen(true))),
    [],
  );

  useEffect(() => {
    if (open) keepGoingRef.current?.focus();
  }, [open]);

  if (!open) return null;
  const keepGoing = () => setOpen(false);
  return (
    <Modal
      title={closeGuard.title}
      width={440}
      onCancel={keepGoing}
      footer={
        <div className="dialog-actions">
          <button
            type="button"
            className="icon-button dialog-button"
            onClick={() => {
              ipcCommands.quitApp().catch((error: unknown) => {
                console.error("quitApp failed", error);
              });
            }}
          >
            {closeGuard.quit}
          </button>
          <button
            type="button"
            className="icon-button dialog-button"
            onClick={() => {
              setOpen(false);
              windowControls.minimize();
            }}
          >
            {closeGuard.minimize}
          </button>
          <button
            ref={keepGoingRef}
            type="button"
            className="accent-glass-button dialog-button"
            onClick={keepGoing}
          >
            {closeGuard.keepGoing}
          </button>
        </div>
      }
    >
      <p className="sync-close-guard-body">{closeGuard.body}</p>
    </Modal>
  );
}
