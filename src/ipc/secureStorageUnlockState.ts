// Whether the operating system's credential store is usable, as far as the
// page has seen. It starts "unknown"; the answers of the two unlock commands
// set it, and a failure saying the store is locked (the user canceled the
// system prompt) sets "canceled" so that the views offer to unlock again.
//
// The snapshot is replaced, never mutated, on every change, so it can feed
// React's useSyncExternalStore directly.

import { invoke } from "./bridge";

export type SecureStorageStatus = "unlocked" | "canceled" | "unavailable";
export type SecureStorageUnlockStatus = "unknown" | SecureStorageStatus;

export interface SecureStorageUnlockSnapshot {
  readonly status: SecureStorageUnlockStatus;
}

type Listener = () => void;

const LOCKED_ERROR_PREFIX = "secure storage locked:";

let snapshot: SecureStorageUnlockSnapshot = Object.freeze({ status: "unknown" });
// A Set keeps subscription order and holds each listener at most once.
const listeners = new Set<Listener>();

export const secureStorageUnlockState = {
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  getSnapshot(): SecureStorageUnlockSnapshot {
    return snapshot;
  },
};

export function setSecureStorageStatus(status: SecureStorageUnlockStatus): void {
  if (snapshot.status === status) return;
  snapshot = Object.freeze({ status });
  // Copy first: a listener may unsubscribe (or subscribe) while we notify.
  for (const listener of Array.from(listeners)) listener();
}

export function isSecureStorageLockedError(text: string): boolean {
  return text.startsWith(LOCKED_ERROR_PREFIX);
}

const FAILED_ERROR_PREFIX = "secure storage error:";

/** Any failure of the credential store itself: refused, locked, or no store at all. */
export function isSecureStorageError(text: string): boolean {
  return isSecureStorageLockedError(text) || text.startsWith(FAILED_ERROR_PREFIX);
}

/**
 * A refusal marks the store "canceled"; any other failure of the store (no
 * keyring running, say) marks it "unavailable", so the banner can say what is
 * missing instead of the save failing in silence.
 */
export function noteSecureStorageLocked(text: string): void {
  if (isSecureStorageLockedError(text)) setSecureStorageStatus("canceled");
  else if (text.startsWith(FAILED_ERROR_PREFIX)) setSecureStorageStatus("unavailable");
}

// Both commands answer their status bare (never a wrapped result), so this is
// exactly what their generated members do. A rejection passes through and
// leaves the state untouched.
export async function unlockAndRecord(): Promise<SecureStorageStatus> {
  const status = await invoke<SecureStorageStatus>("unlock_secure_storage");
  setSecureStorageStatus(status);
  return status;
}

export async function retryUnlockAndRecord(): Promise<SecureStorageStatus> {
  const status = await invoke<SecureStorageStatus>("retry_secure_storage_unlock");
  setSecureStorageStatus(status);
  return status;
}

// Names the settings and shell code use for the same operations.
export const setUnlockStatus = setSecureStorageStatus;
export const requestUnlock = unlockAndRecord;
export const retryUnlock = retryUnlockAndRecord;

/** Back to the start-up state; for tests only. */
export function resetSecureStorageUnlockStateForTests(): void {
  snapshot = Object.freeze({ status: "unknown" });
  listeners.clear();
}
