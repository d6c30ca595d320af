// Whether a key can read what is already on the drive, checked before
// anything is written or applied, so a wrong passphrase or mode never mixes
// two keys on one drive.

import type { SyncDriveClient } from "../drives/types";
import { decryptEnvelope } from "./envelope";
import { BUNDLE_PREFIX, MANIFEST_OBJECT_NAME, SALT_OBJECT_NAME } from "./layout";

export const WRONG_KEY_MESSAGE =
  "This key cannot read the data already on the drive, so nothing was synced or changed. Check the passphrase, and that the security mode (Standard or End-to-end encrypted) is the one the drive was first synced with.";

export class WrongKeyError extends Error {
  constructor() {
    super(WRONG_KEY_MESSAGE);
    this.name = "WrongKeyError";
  }
}

export type KeyCheck = "verified" | "empty";

async function opens(key: CryptoKey, bytes: Uint8Array): Promise<boolean> {
  try {
    await decryptEnvelope(key, bytes);
    return true;
  } catch {
    return false;
  }
}

export async function verifySyncKey(client: SyncDriveClient, accessToken: string, key: CryptoKey): Promise<KeyCheck> {
  const files = await client.listAllFiles(accessToken);
  const manifest = files.find((file) => file.name === MANIFEST_OBJECT_NAME);
  if (manifest && (await opens(key, await client.downloadBlob(accessToken, manifest.id)))) return "verified";

  const others = files.filter((file) => file.name !== SALT_OBJECT_NAME && file.name !== MANIFEST_OBJECT_NAME);
  const ordered = [
    ...others.filter((file) => file.name.startsWith(BUNDLE_PREFIX)),
    ...others.filter((file) => !file.name.startsWith(BUNDLE_PREFIX)),
  ];
  const candidates = ordered.slice(0, manifest ? 3 : 4);
  if (!manifest && candidates.length === 0) return "empty";
  for (const candidate of candidates) {
    // A failed download is not a verdict on the key: it propagates.
    const bytes = await client.downloadBlob(accessToken, candidate.id);
    if (await opens(key, bytes)) return "verified";
  }
  throw new WrongKeyError();
}
