import { useEffect, useState } from "react";

import { ipcCommands } from "../ipc/bindings.generated";
import { listen } from "../ipc/bridge";
import { useDictionary } from "../shared/i18n";
import { listenSafely } from "../shared/listenSafely";
import { afterVaultOpens } from "../shared/vaultOpening";
import { Modal, useToast } from "../shared/ui";

export const DATABASE_DAMAGED_EVENT = "database-damaged";
/** The query flag the window adds to the page it loads after its web process crashed. */
export const RELOADED_AFTER_CRASH_FLAG = "reloadedAfterCrash";

/** True (once) when this page was loaded after a crash; the flag is taken off the address. */
export function takeReloadedAfterCrashFlag(): boolean {
  if (typeof window === "undefined") return false;
  const url = new URL(window.location.href);
  if (!url.searchParams.has(RELOADED_AFTER_CRASH_FLAG)) return false;
  url.searchParams.delete(RELOADED_AFTER_CRASH_FLAG);
  // A reload by the user later is not a crash.
  window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
  return true;
}

/**
 * Tells the user what happened behind their back: that the view was reloaded
 * after its page process crashed, and that the library file was found damaged
 * (the back end's text says which file, where its copy is and what to do).
 */
export function RecoveryNotices() {
  const recovery = useDictionary().recovery;
  const { showToast } = useToast();
  const [damage, setDamage] = useState<string | null>(null);
  const [damageSeen, setDamageSeen] = useState(false);

  useEffect(() => {
    if (takeReloadedAfterCrashFlag()) showToast(recovery.viewReloaded, "info");
    // Only on the first render: the flag is gone afterwards.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    let live = true;
    // Not ahead of the first view's reads; damage found later comes as the event.
    const drop = afterVaultOpens(() => {
      ipcCommands
        .getDatabaseDamage()
        .then((message) => {
          if (live && message) setDamage(message);
        })
        .catch((error: unknown) => console.error("getDatabaseDamage failed", error));
    });
    const stop = listenSafely(() =>
      listen<{ message?: unknown }>(DATABASE_DAMAGED_EVENT, (event) => {
        const message = event.payload?.message;
        if (typeof message === "string" && message) {
          setDamage(message);
          setDamageSeen(false);
        }
      }),
    );
    return () => {
      live = false;
      drop();
      stop();
    };
  }, []);

  if (damage === null || damageSeen) return null;
  const close = () => setDamageSeen(true);
  return (
    <Modal
      title={recovery.databaseDamagedTitle}
      width={480}
      onCancel={close}
      footer={
        <div className="dialog-actions">
          <button type="button" className="accent-glass-button dialog-button" onClick={close}>
            {recovery.ok}
          </button>
        </div>
      }
    >
      <p className="database-damage-body" role="alert">
        {damage}
      </p>
    </Modal>
  );
}
