import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";

import {
  retryUnlock,
  secureStorageUnlockState,
  type SecureStorageUnlockStatus,
} from "../../ipc/secureStorageUnlockState";
import { useDictionary } from "../../shared/i18n";
import "./secureStorage.css";

export function useSecureStorageStatus(): SecureStorageUnlockStatus {
  return useSyncExternalStore(
    secureStorageUnlockState.subscribe,
    secureStorageUnlockState.getSnapshot,
    secureStorageUnlockState.getSnapshot,
  ).status;
}

const RESERVED_PROPERTY = "--banner-reserved-height";
/** The banner's distance from the title bar, kept free above and below it. */
const BANNER_GAP = 8;

/**
 * The one place that offers to unlock the credential store again after the
 * user refused access, or says that there is no keyring to keep secrets in;
 * it floats below the title bar over every view, and the main area makes
 * room for it so it covers no control.
 */
export function SecureStorageBanner() {
  const t = useDictionary();
  const texts = t.secureStorage;
  const status = useSecureStorageStatus();
  const queryClient = useQueryClient();
  const [pending, setPending] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);
  const bannerRef = useRef<HTMLDivElement | null>(null);

  // Hiding lasts until the store is reported locked or missing again.
  useEffect(() => {
    if (status === "canceled" || status === "unavailable") setHidden(false);
  }, [status]);

  const shown = (status === "canceled" || status === "unavailable") && !hidden;

  useLayoutEffect(() => {
    const banner = bannerRef.current;
    const root = document.documentElement.style;
    if (!shown || !banner) {
      root.removeProperty(RESERVED_PROPERTY);
      return;
    }
    const publish = () => root.setProperty(RESERVED_PROPERTY, `${banner.offsetHeight + BANNER_GAP * 2}px`);
    publish();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(publish);
    observer?.observe(banner);
    return () => {
      observer?.disconnect();
      root.removeProperty(RESERVED_PROPERTY);
    };
  }, [shown]);

  if (!shown) return null;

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
      } else if (status !== "unavailable") {
        setNote(texts.unavailable);
      }
    } catch {
      setNote(texts.unavailable);
    } finally {
      setPending(false);
    }
  };

  return (
    <div ref={bannerRef} className="secure-storage-banner" role="status" data-status={status}>
      <div className="secure-storage-banner-text">
        <span>{status === "unavailable" ? texts.missing : texts.canceled}</span>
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
