// What a run checks on the drive before it writes anything: that this
// device's key is the drive's key, and that no other device is overwriting
// the drive at this moment. Also the overwrite marker itself.

import { bundleDeviceId, decryptEnvelope, encryptEnvelope, OVERWRITE_MARKER_NAME } from "./crypto";
import type { SyncDriveClient } from "./drives";
import { DriveKeyMismatchError } from "./errors";

export interface DeviceIdentity {
  deviceId: string;
  deviceName: string;
  os: string;
}

export interface OverwriteMarker {
  deviceId: string;
  deviceName: string;
  startedAt: string;
}

async function opens(key: CryptoKey, bytes: Uint8Array): Promise<Uint8Array | null> {
  try {
    return await decryptEnvelope(key, bytes);
  } catch {
    return null;
  }
}

/**
 * Which devices' bundles this key reads and which it does not, named for the
 * user: this device by its name, the others by the start of their id (or by
 * name where `names` knows one).
 */
export async function keyMismatch(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
  self: DeviceIdentity,
  names: ReadonlyMap<string, string> = new Map(),
): Promise<DriveKeyMismatchError> {
  const label = (deviceId: string) =>
    deviceId === self.deviceId
      ? `this device ("${self.deviceName}")`
      : names.has(deviceId)
        ? `"${names.get(deviceId)}" (${deviceId.slice(0, 8)})`
        : `the device ${deviceId.slice(0, 8)}`;
  const readable: string[] = [];
  const unreadable: string[] = [];
  for (const file of await client.listAllFiles(accessToken)) {
    const deviceId = bundleDeviceId(file.name);
    if (deviceId === null) continue;
    const plain = await opens(key, await client.downloadBlob(accessToken, file.id));
    (plain ? readable : unreadable).push(label(deviceId));
  }
  if (unreadable.length === 0) unreadable.push("the drive's summary of the last sync");
  return new DriveKeyMismatchError(readable, unreadable);
}

/** The marker of an unfinished overwrite, when the drive carries one. */
export async function readOverwriteMarker(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
): Promise<{ marker: OverwriteMarker; id: string } | null> {
  const found = await client.findFileByName(accessToken, OVERWRITE_MARKER_NAME);
  if (!found) return null;
  const fallback: OverwriteMarker = { deviceId: "", deviceName: "another device", startedAt: "" };
  try {
    const plain = await opens(key, await client.downloadBlob(accessToken, found.id));
    if (!plain) return { marker: fallback, id: found.id };
    const value = JSON.parse(new TextDecoder().decode(plain)) as Partial<OverwriteMarker>;
    return {
      id: found.id,
      marker: {
        deviceId: typeof value.deviceId === "string" ? value.deviceId : "",
        deviceName: typeof value.deviceName === "string" && value.deviceName !== "" ? value.deviceName : fallback.deviceName,
        startedAt: typeof value.startedAt === "string" ? value.startedAt : "",
      },
    };
  } catch {
    return { marker: fallback, id: found.id };
  }
}

/** Puts up (or renews) this device's marker before an overwrite touches anything. */
export async function writeOverwriteMarker(
  client: SyncDriveClient,
  accessToken: string,
  key: CryptoKey,
  self: DeviceIdentity,
  startedAt: string,
  knownId: string | null,
): Promise<string> {
  const marker: OverwriteMarker = { deviceId: self.deviceId, deviceName: self.deviceName, startedAt };
  const sealed = await encryptEnvelope(key, new TextEncoder().encode(JSON.stringify(marker)));
  return client.uploadBlob(accessToken, OVERWRITE_MARKER_NAME, sealed, knownId);
}

/** Takes the marker down once the overwrite has finished. */
export async function removeOverwriteMarker(client: SyncDriveClient, accessToken: string): Promise<void> {
  const found = await client.findFileByName(accessToken, OVERWRITE_MARKER_NAME);
  if (found) await client.deleteFile(accessToken, found.id);
}
