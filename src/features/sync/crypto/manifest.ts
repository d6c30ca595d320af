// The manifest: a small encrypted summary of the last push, so other devices
// can tell cheaply whether there is anything new for them.

import { ipcCommands, type SyncRecordDto } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import type { SyncDriveClient } from "../drives/types";
import { decryptEnvelope, encryptEnvelope, ENVELOPE_OVERHEAD } from "./envelope";
import { MANIFEST_OBJECT_NAME } from "./layout";

export interface SyncManifest {
  revision: number;
  lastSyncedAt: string;
  lastSyncedBy: { deviceId: string; deviceName: string; os: string };
  stats: { thumbnailCount: number; originalCount: number; metadataVersion: number; totalBytes: number };
}

export interface ManifestRead {
  manifest: SyncManifest | null;
  fileId: string | null;
  /** A manifest is there but the key does not open it: sealed with another key (or damaged). */
  unreadable?: boolean;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/** The manifest if the parsed JSON is one, else null. */
export function validateManifest(value: unknown): SyncManifest | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const { revision, lastSyncedAt, lastSyncedBy, stats } = record;
  if (typeof revision !== "number" || !Number.isInteger(revision) || revision < 1) return null;
  if (typeof lastSyncedAt !== "string" || Number.isNaN(Date.parse(lastSyncedAt))) return null;
  if (!lastSyncedBy || typeof lastSyncedBy !== "object") return null;
  const by = lastSyncedBy as Record<string, unknown>;
  if (typeof by.deviceId !== "string" || by.deviceId === "") return null;
  if (typeof by.deviceName !== "string" || typeof by.os !== "string") return null;
  if (!stats || typeof stats !== "object") return null;
  const figures = stats as Record<string, unknown>;
  if (!isCount(figures.thumbnailCount) || !isCount(figures.metadataVersion) || !isCount(figures.totalBytes)) return null;
  return {
    revision,
    lastSyncedAt,
    lastSyncedBy: { deviceId: by.deviceId, deviceName: by.deviceName, os: by.os },
    stats: {
      thumbnailCount: figures.thumbnailCount,
      originalCount: isCount(figures.originalCount) ? figures.originalCount : 0,
      metadataVersion: figures.metadataVersion,
      totalBytes: figures.totalBytes,
    },
  };
}

/**
 * Reads the manifest. A failed look-up propagates; a manifest that cannot be
 * downloaded, decrypted or parsed reads as none but keeps its id, so the next
 * write replaces the damaged object instead of adding a second one. So does
 * one older than `seenRevision`, the newest this device has seen: revisions
 * only grow, so an older one is an earlier object put back on the drive.
 */
export async function readManifest(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
  seenRevision = 0,
): Promise<ManifestRead> {
  const found = await client.findFileByName(accessToken, MANIFEST_OBJECT_NAME);
  if (!found) return { manifest: null, fileId: null };
  try {
    const sealed = await client.downloadBlob(accessToken, found.id);
    let plain: Uint8Array;
    try {
      plain = await decryptEnvelope(key, sealed);
    } catch {
      return { manifest: null, fileId: found.id, unreadable: true };
    }
    const manifest = validateManifest(JSON.parse(new TextDecoder().decode(plain)));
    if (manifest && manifest.revision < seenRevision) {
      console.warn(`[Sync] Ignored a manifest of revision ${manifest.revision}, older than revision ${seenRevision} seen before`);
      return { manifest: null, fileId: found.id };
    }
    return { manifest, fileId: found.id };
  } catch {
    return { manifest: null, fileId: found.id };
  }
}

export function manifestStats(checkpoints: readonly SyncRecordDto[]): SyncManifest["stats"] {
  let thumbnailCount = 0;
  let originalCount = 0;
  let totalBytes = 0;
  for (const record of checkpoints) {
    if (record.path.startsWith("thumbnails/")) thumbnailCount += 1;
    if (record.path.startsWith("images/")) originalCount += 1;
    totalBytes += Math.max(0, record.sizeBytes) + ENVELOPE_OVERHEAD;
  }
  return { thumbnailCount, originalCount, metadataVersion: 1, totalBytes };
}

/**
 * Writes the next revision after a push. Never fails: the push itself has
 * succeeded, and a missing manifest only costs other devices a full look.
 * The revision is above both the drive's and `seenRevision`, so a manifest
 * put back from earlier never makes the count go back to where other devices
 * would overlook this push.
 */
export async function writeManifest(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
  checkpoints: readonly SyncRecordDto[],
  seenRevision = 0,
): Promise<number | null> {
  try {
    const current = await readManifest(client, accessToken, key, seenRevision);
    const device = unwrapCommandResult(await ipcCommands.getDeviceInfo());
    const next: SyncManifest = {
      revision: Math.max(current.manifest?.revision ?? 0, seenRevision) + 1,
      lastSyncedAt: new Date().toISOString(),
      lastSyncedBy: { deviceId: device.deviceId, deviceName: device.deviceName, os: device.os },
      stats: manifestStats(checkpoints),
    };
    const sealed = await encryptEnvelope(key, new TextEncoder().encode(JSON.stringify(next)));
    await client.uploadBlob(accessToken, MANIFEST_OBJECT_NAME, sealed, current.fileId);
    return next.revision;
  } catch {
    return null;
  }
}

/**
 * The first object of a new backup, written the moment it is set up: a
 * manifest of revision 0 sealed with the new key. Every device that comes
 * later checks its key against it before writing anything (revision 0 reads
 * as no manifest, so the first push replaces it in place). Answers its id.
 */
export async function writeSetUpProof(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
  device: { deviceId: string; deviceName: string; os: string },
): Promise<string> {
  const proof = {
    revision: 0,
    lastSyncedAt: new Date().toISOString(),
    lastSyncedBy: device,
    stats: { thumbnailCount: 0, originalCount: 0, metadataVersion: 1, totalBytes: 0 },
  };
  const sealed = await encryptEnvelope(key, new TextEncoder().encode(JSON.stringify(proof)));
  // Always a new object: replacing one another device made a moment ago would put this key over its backup.
  return client.createBlob(accessToken, MANIFEST_OBJECT_NAME, sealed);
}

/** The revision this device last saw, from its stored setting text. */
export function readSeenRevision(value: string | null | undefined): number {
  const parsed = Number(value);
  return Number.isInteger(parsed) && parsed > 0 ? parsed : 0;
}

/** Whether another device pushed since this one last looked. */
export function manifestHasNews(manifest: SyncManifest | null, seenRevision: number, ownDeviceId: string): boolean {
  return manifest !== null && manifest.revision > seenRevision && manifest.lastSyncedBy.deviceId !== ownDeviceId;
}
