import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, useSyncExternalStore } from "react";

import {
  retryUnlock,
  secureStorageUnlockState,
  type SecureStorageUnlockStatus,
} from "../../ipc/secureStorageUnlockState";
import { useDictionary } from "../i18n";
import "./secureStorage.css";

export function useSecureStorageStatus(): SecureStorageUnlockStatus {
  return useSyncExternalStore(
    secureStorageUnlockState.subscribe,
    secureStorageUnlockState.getSnapshot,
    secureStorageUnlockState.getSnapshot,
  ).status;
}

/**
 * The one place that offers to unlock the credential store again after the
 * user refused access; it floats below the title bar over every view.
 */
export function SecureStorageBanner() {
  const t = useDictionary();
  const texts = t.secureStorage;
  const status = useSecureStorageStatus();
  const queryClient = useQueryClient();
  const [pending, setPending] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);

  // Hiding lasts until the store is reported locked again.
  useEffect(() => {
    if (status === "canceled") setHidden(false);
  }, [status]);

  if (status !== "canceled" || hidden) return null;

  const retry = async () => {
    setPending(true);
    setNote(null);
    try {
      const answer = await retryUnlock();
      if (answer === "unlocked") {
        // Everything that needed a secret can work now: read it all again.
        void queryClient.invalidateQueries();
      } else if (answer === "canceled") {
        setNote(texts.stillCanceled);
      } else {
        setNote(texts.unavailable);
      }
    } catch {
      setNote(texts.unavailable);
    } finally {
      setPending(false);
    }
  };

  return (
    <div className="secure-storage-banner" role="status">
      <div className="secure-storage-banner-text">
        <span>{texts.canceled}</span>
        {note !== null && <span className="secure-storage-banner-note">{note}</span>}
      </div>
      <button
        type="button"
        className="secure-storage-banner-retry"
        disabled={pending}
        onClick={() => void retry()}
      >
        {pending ? texts.retrying : texts.retry}
      </button>
      <button
        type="button"
        className="icon-button secure-storage-banner-dismiss"
        onClick={() => setHidden(true)}
      >
        {texts.dismiss}
      </button>
    </div>
  );
}
