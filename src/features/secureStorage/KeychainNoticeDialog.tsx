import { useEffect, useRef } from "react";

import { useDictionary } from "../../shared/i18n";
import { readLocal, writeLocal } from "../../shared/localStore";
import { Modal } from "../../shared/ui";

export const KEYCHAIN_NOTICE_STORAGE_KEY = "hasSeenKeychainNotice";

export function hasSeenKeychainNotice(): boolean {
  return readLocal(KEYCHAIN_NOTICE_STORAGE_KEY) === "true";
}

export function markKeychainNoticeSeen(): void {
  // When refused, the notice shows again next time; the key is saved all the same.
  writeLocal(KEYCHAIN_NOTICE_STORAGE_KEY, "true");
}

export interface KeychainNoticeDialogProps {
  /** Called after the notice is confirmed (and remembered); saves the key. */
  onContinue: () => void;
  /** Escape or the backdrop: nothing is saved and the notice stays unseen. */
  onCancel: () => void;
}

/** Shown once per device before the first API key goes to the system keychain. */
export function KeychainNoticeDialog({ onContinue, onCancel }: KeychainNoticeDialogProps) {
  const notice = useDictionary().aiProviders.apiKey.notice;
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    confirmRef.current?.focus();
  }, []);
  const confirm = () => {
    markKeychainNoticeSeen();
    onContinue();
  };
  return (
    <Modal
      title={notice.title}
      width={440}
      onCancel={onCancel}
      footer={
        <button
          ref={confirmRef}
          type="button"
          className="accent-glass-button keychain-notice-confirm"
          onClick={confirm}
        >
          {notice.confirm}
        </button>
      }
    >
      <p className="keychain-notice-body">{notice.body}</p>
    </Modal>
  );
}
