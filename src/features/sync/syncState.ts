// The per-provider bookkeeping a sync keeps in the settings table, so that an
// interrupted run can be resumed where it stopped. Every key is a prefix
// followed by the provider id; every value is text.

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import type { SyncErrorClass } from "./transfer/errorClass";
import { syncRunRegistry } from "./syncRunRegistry";

export const SYNC_KEY_PREFIXES = {
  pushCursor: "sync_push_cursor_",
  bundleVersion: "sync_last_pushed_bundle_version_",
  cursor: "sync_cursor_",
  lastSyncedAt: "sync_last_synced_at_",
  manifestSeen: "sync_manifest_seen_",
  runState: "sync_run_state_",
  pullState: "sync_pull_state_",
  forcePushState: "sync_force_push_state_",
  cancelledAt: "sync_cancelled_at_",
  perf: "sync_perf_",
  securityMode: "sync_security_mode_",
  deviceSeen: "sync_device_seen_",
  ownUploads: "sync_own_uploads_",
  driveDeletions: "sync_drive_deletions_",
} as const;

export type SyncKeyName = keyof typeof SYNC_KEY_PREFIXES;

/** The bundle layout this build writes; any other stored value sends the whole bundle next time. */
export const PUSHED_BUNDLE_VERSION = "2";

export function syncKey(name: SyncKeyName, provider: string): string {
  return SYNC_KEY_PREFIXES[name] + provider;
}

export async function readSyncSetting(name: SyncKeyName, provider: string): Promise<string | null> {
  return unwrapCommandResult(await ipcCommands.getAppSetting(syncKey(name, provider)));
}

export async function writeSyncSetting(name: SyncKeyName, provider: string, value: string): Promise<void> {
  unwrapCommandResult(await ipcCommands.setAppSetting(syncKey(name, provider), value));
}

export async function deleteSyncSetting(name: SyncKeyName, provider: string): Promise<void> {
  unwrapCommandResult(await ipcCommands.deleteAppSetting(syncKey(name, provider)));
}

export interface UploadRunState {
  status: "running" | "interrupted";
  startedAt: string;
  totalFiles: number;
  remainingFiles: number;
  errorClass: SyncErrorClass | null;
}

export interface PullRunState {
  force: boolean;
  startedAt: string;
}

export interface ForcePushState {
  startedAt: string;
  stage: "clearing" | "uploading";
  /** The newest manifest revision known before the drive was emptied; the new one counts on from it. */
  revisionFloor: number;
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as unknown;
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const ERROR_CLASSES = new Set(["rate_limited", "quota_exceeded", "auth", "transient", "fatal"]);

export function parseUploadRunState(text: string | null): UploadRunState | null {
  const value = parseObject(text);
  if (!value) return null;
  const { status, startedAt, totalFiles, remainingFiles, errorClass } = value;
  if (status !== "running" && status !== "interrupted") return null;
  if (typeof startedAt !== "string" || typeof totalFiles !== "number" || typeof remainingFiles !== "number") return null;
  if (errorClass !== undefined && errorClass !== null && typeof errorClass !== "string") return null;
  return {
    status,
    startedAt,
    totalFiles,
    remainingFiles,
    errorClass: typeof errorClass === "string" && ERROR_CLASSES.has(errorClass) ? (errorClass as SyncErrorClass) : errorClass ? "fatal" : null,
  };
}

export function parsePullRunState(text: string | null): PullRunState | null {
  const value = parseObject(text);
  if (!value || typeof value.force !== "boolean" || typeof value.startedAt !== "string") return null;
  return { force: value.force, startedAt: value.startedAt };
}

export function parseForcePushState(text: string | null): ForcePushState | null {
  const value = parseObject(text);
  if (!value || typeof value.startedAt !== "string") return null;
  if (value.stage !== "clearing" && value.stage !== "uploading") return null;
  const floor = value.revisionFloor;
  const revisionFloor = typeof floor === "number" && Number.isInteger(floor) && floor > 0 ? floor : 0;
  return { startedAt: value.startedAt, stage: value.stage, revisionFloor };
}

/** The `writtenAt` of the newest bundle applied from each device, by device id. */
export function parseDeviceSeen(text: string | null): Map<string, string> {
  const value = parseObject(text);
  const seen = new Map<string, string>();
  for (const [deviceId, writtenAt] of Object.entries(value ?? {})) {
    if (typeof writtenAt === "string") seen.set(deviceId, writtenAt);
  }
  return seen;
}

// The readers that serve the settings page and resumption say nothing while a
// run of the provider is active: its records are then in the middle of changing.

export async function readUnfinishedUpload(provider: string): Promise<UploadRunState | null> {
  if (syncRunRegistry.isActive(provider)) return null;
  return parseUploadRunState(await readSyncSetting("runState", provider));
}

export async function readUnfinishedPull(provider: string): Promise<PullRunState | null> {
  if (syncRunRegistry.isActive(provider)) return null;
  return parsePullRunState(await readSyncSetting("pullState", provider));
}

export async function readUnfinishedForcePush(provider: string): Promise<ForcePushState | null> {
  if (syncRunRegistry.isActive(provider)) return null;
  return parseForcePushState(await readSyncSetting("forcePushState", provider));
}

export async function readCancelledAt(provider: string): Promise<string | null> {
  return readSyncSetting("cancelledAt", provider);
}

export async function readLastSyncedAt(provider: string): Promise<string | null> {
  return readSyncSetting("lastSyncedAt", provider);
}

/** Ids of objects this device uploaded since its last download: their changes are its own. */
export function parseOwnUploads(text: string | null): Set<string> {
  try {
    const value = JSON.parse(text ?? "[]") as unknown;
    return new Set(Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);
  } catch {
    return new Set();
  }
}

/** A deleted image's drive object, due to be removed once the grace period is over. */
export interface DriveDeletion {
  path: string;
  remoteId: string;
  /** Milliseconds since 1970: the image's delete stamp plus the grace period. */
  due: number;
}

export function parseDriveDeletions(text: string | null): DriveDeletion[] {
  try {
    const value = JSON.parse(text ?? "[]") as unknown;
    if (!Array.isArray(value)) return [];
    return value.filter(
      (entry): entry is DriveDeletion =>
        entry !== null &&
        typeof entry === "object" &&
        typeof (entry as DriveDeletion).path === "string" &&
        typeof (entry as DriveDeletion).remoteId === "string" &&
        typeof (entry as DriveDeletion).due === "number",
    );
  } catch {
    return [];
  }
}

/** A database stamp ("YYYY-MM-DD HH:MM:SS", UTC) as milliseconds; NaN when it is not one. */
export function stampMillis(stamp: string): number {
  return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(stamp) ? Date.parse(`${stamp.replace(" ", "T")}Z`) : Number.NaN;
}

/** "YYYY-MM-DD HH:MM:SS" in UTC, the database's stamp form. */
export function utcStamp(date: Date = new Date()): string {
  return date.toISOString().slice(0, 19).replace("T", " ");
}
