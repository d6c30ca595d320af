// The failures of a sync run. Pages, the background-task panel and the error
// reporter tell them apart by `name`.

import type { PreflightReport } from "./preflightReport";
import type { SyncErrorClass } from "./transfer/errorClass";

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
    super("A sync is already running for this provider.");
    this.name = "SyncAlreadyRunningError";
  }
}

/** An upload phase that ended with files still to send. */
export class SyncInterruptedError extends Error {
  readonly errorClass: SyncErrorClass;
  readonly failedFiles: number;
  readonly remainingFiles: number;
  readonly doneFiles: number;
  readonly totalFiles: number;
  readonly detail: string;

  constructor(init: {
    errorClass: SyncErrorClass;
    failedFiles: number;
    remainingFiles: number;
    doneFiles: number;
    totalFiles: number;
    detail: string;
  }) {
    super(`Sync stopped with ${init.remainingFiles} of ${init.totalFiles} files left: ${init.detail}`);
    this.name = "SyncInterruptedError";
    this.errorClass = init.errorClass;
    this.failedFiles = init.failedFiles;
    this.remainingFiles = init.remainingFiles;
    this.doneFiles = init.doneFiles;
    this.totalFiles = init.totalFiles;
    this.detail = init.detail;
  }
}

/** A download that stopped on a failed item. */
export class SyncPullError extends Error {
  readonly errorClass: SyncErrorClass;
  readonly doneItems: number;
  readonly totalItems: number;
  readonly detail: string;

  /** The failure that stopped the download. */
  readonly cause: unknown;

  constructor(init: { errorClass: SyncErrorClass; doneItems: number; totalItems: number; detail: string; cause?: unknown }) {
    super(`Download stopped after ${init.doneItems} of ${init.totalItems}: ${init.detail}`);
    this.name = "SyncPullError";
    this.errorClass = init.errorClass;
    this.doneItems = init.doneItems;
    this.totalItems = init.totalItems;
    this.detail = init.detail;
    this.cause = init.cause;
  }
}

/**
 * A bundle that decrypts but was not applied: it names another device than
 * its object does, or it is older than one already applied from its device.
 * Anyone who can write to the drive can copy or put back objects, so either
 * is taken for a change made on the drive itself.
 */
export class RefusedBundleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RefusedBundleError";
  }

  private static readonly ADVICE =
    "Someone with access to the drive may have changed it; replace what the drive holds with a forced upload from a device you trust.";

  static otherDevice(objectName: string, deviceId: string): RefusedBundleError {
    return new RefusedBundleError(
      `The drive's ${objectName} holds the changes of another device (${deviceId}), so they were not applied. ${RefusedBundleError.ADVICE}`,
    );
  }

  static older(objectName: string, writtenAt: string, newest: string): RefusedBundleError {
    return new RefusedBundleError(
      `The drive's ${objectName} is older (${writtenAt || "undated"}) than changes already applied from that device (${newest}), so it was not applied. ${RefusedBundleError.ADVICE}`,
    );
  }
}

/** An upload checkpoint that could not be saved: the pool stops rather than send the file again next time. */
export class CheckpointWriteError extends Error {
  readonly cause: unknown;
  constructor(cause: unknown) {
    super("could not save a sync checkpoint");
    this.name = "CheckpointWriteError";
    this.cause = cause;
  }
}

/** Emptying the drive's area stopped on a failed deletion. */
export class DriveClearError extends Error {
  readonly errorClass: SyncErrorClass;
  readonly deleted: number;
  readonly total: number;
  constructor(deleted: number, total: number, cause: unknown, errorClass: SyncErrorClass) {
    super(`Clearing the drive stopped after ${deleted} of ${total} files: ${messageOf(cause)}`);
    this.name = "DriveClearError";
    this.errorClass = errorClass;
    this.deleted = deleted;
    this.total = total;
  }
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Whether a failure carries its own class (the run's errors do). */
export function ownErrorClass(error: unknown): SyncErrorClass | null {
  if (error && typeof error === "object" && "errorClass" in error) {
    const value = (error as { errorClass: unknown }).errorClass;
    if (typeof value === "string") return value as SyncErrorClass;
  }
  return null;
}

/** The pre-flight found less free space on the drive than the upload needs. */
export class InsufficientStorageError extends Error {
  readonly code = "INSUFFICIENT_STORAGE";
  readonly report: PreflightReport;
  constructor(report: PreflightReport) {
    const free = report.driveFreeBytes ?? 0;
    super(
      `Not enough free space on the drive: this sync needs ${report.pendingBytes} bytes but only ${free} are free (${report.shortfallBytes} short).`,
    );
    this.name = "InsufficientStorageError";
    this.report = report;
  }
}

/**
 * The drive holds what this device's key cannot read: the backup was set up
 * with another passphrase or security mode, or objects sealed with two keys
 * lie side by side (two devices that each set up the drive). Trying again
 * cannot help; unlocking with the drive's key or an overwrite can.
 */
export class DriveKeyMismatchError extends Error {
  readonly errorClass = "fatal" as const;
  readonly readable: string[];
  readonly unreadable: string[];
  constructor(readable: string[], unreadable: string[]) {
    super(
      readable.length === 0
        ? "This device's key can't read the backup on the drive, so nothing was synced or changed. It was set up with another passphrase or security mode: disconnect, then connect again and unlock with that backup's passphrase (or in Standard mode)."
        : `The drive holds data sealed with two different keys, so it can't be synced as it is; nothing was synced or changed. This device's key reads the changes of ${readable.join(", ")}, but not those of ${unreadable.join(", ")}, which were set up with another passphrase or security mode. Trying again won't help. To mend it, choose the device whose library should win and run Troubleshooting → Overwrite from it; then connect the other devices again and unlock with its passphrase (or in Standard mode).`,
    );
    this.name = "DriveKeyMismatchError";
    this.readable = readable;
    this.unreadable = unreadable;
  }
}

/** Another device is overwriting the drive; syncing now would mix into what it sends. */
export class OverwriteUnderwayError extends Error {
  readonly errorClass = "fatal" as const;
  readonly deviceName: string;
  constructor(deviceName: string, startedAt: string | null) {
    super(
      `An overwrite from "${deviceName}" is under way${startedAt ? ` (started ${startedAt})` : ""}, so this device didn't sync. Sync again once it has finished on that device. If that device can't finish it, an overwrite from this device replaces it.`,
    );
    this.name = "OverwriteUnderwayError";
    this.deviceName = deviceName;
  }
}
