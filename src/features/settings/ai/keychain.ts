// The one-time notice before the first API key goes to the system keychain.

export const KEYCHAIN_NOTICE_STORAGE_KEY = "hasSeenKeychainNotice";

/** Names the secret store of this platform for the key field's caption. */
export function keychainStoreName(userAgent: string): string {
  if (/mac/i.test(userAgent)) return "macOS Keychain";
  if (userAgent.includes("Windows")) return "Windows Credential Manager";
  return "OS keychain";
}

/** True only when the notice was confirmed and local storage can be read. */
export function hasSeenKeychainNotice(storage: Pick<Storage, "getItem"> | undefined = safeLocalStorage()): boolean {
  try {
    return storage?.getItem(KEYCHAIN_NOTICE_STORAGE_KEY) === "true";
  } catch {
    return false;
  }
}

export function markKeychainNoticeSeen(storage: Pick<Storage, "setItem"> | undefined = safeLocalStorage()): void {
  try {
    storage?.setItem(KEYCHAIN_NOTICE_STORAGE_KEY, "true");
  } catch {
    // Refused storage only means the notice shows again next time.
  }
}

function safeLocalStorage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}
