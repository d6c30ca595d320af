/** A sync run the user stopped. */
export class SyncAbortedError extends Error {
  constructor() {
    super("The sync was stopped.");
    this.name = "SyncAbortedError";
  }
}

/** A second run of a provider while one is active. */
export class SyncAlreadyRunningError extends Error {
  constructor() {
    super("A sync is already running.");
    this.name = "SyncAlreadyRunningError";
  }
}

export const SYNC_UNAVAILABLE_MESSAGE = "Cloud sync is not available in this build. Your library stays on this device.";

/** This build ships no cloud-drive client. */
export class SyncUnavailableError extends Error {
  constructor() {
    super(SYNC_UNAVAILABLE_MESSAGE);
    this.name = "SyncUnavailableError";
  }
}
