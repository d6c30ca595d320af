// The sync key: one AES-GCM key per provider, derived on the device and never
// stored. End-to-end mode derives it from the user's passphrase; standard mode
// from the connected account, so any device signed in to that account can
// read the drive without a passphrase.

import type { SyncDriveClient } from "../drives/types";
import { ownBytes, randomBytes } from "./envelope";
import { SALT_OBJECT_NAME } from "./layout";

export const PBKDF2_ITERATIONS = 600_000;
export const SALT_BYTES = 16;

/**
 * Names the product, the standard mode and its version. Every device that
 * shares a drive must use this exact text, so it never changes; a new scheme
 * gets a new label.
 */
export const STANDARD_KEY_LABEL = "corvana-sync-standard-v1";

export type SecurityMode = "standard" | "e2ee";

export const ACCOUNT_EMAIL_MISSING_MESSAGE =
  "Could not read the connected account's email, which standard-mode sync derives its key from.";

export async function deriveSyncKey(secret: string, salt: Uint8Array): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(secret), "PBKDF2", false, [
    "deriveKey",
  ]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: ownBytes(salt), iterations: PBKDF2_ITERATIONS },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

/** The secret text of standard mode for an account address. */
export function standardSecret(email: string): string {
  return `${STANDARD_KEY_LABEL}:${email.trim().toLowerCase()}`;
}

export async function deriveStandardSyncKey(
  client: SyncDriveClient,
  accessToken: string,
  salt: Uint8Array,
): Promise<CryptoKey> {
  const email = await client.getConnectedAccountEmail(accessToken);
  if (!email || email.trim() === "") throw new Error(ACCOUNT_EMAIL_MISSING_MESSAGE);
  return deriveSyncKey(standardSecret(email), salt);
}

// One salt look-up or creation per drive client at a time: two status reads
// right after connecting an empty drive would otherwise each make one.
const saltRequests = new WeakMap<SyncDriveClient, Promise<Uint8Array>>();

/**
 * The drive's salt, made and uploaded by the first device that sets up sync
 * and reused as it is by every later one. Concurrent callers share one
 * request.
 */
export function ensureSalt(client: SyncDriveClient, accessToken: string): Promise<Uint8Array> {
  const running = saltRequests.get(client);
  if (running) return running;
  const request = settleSalt(client, accessToken).finally(() => saltRequests.delete(client));
  saltRequests.set(client, request);
  return request;
}

async function settleSalt(client: SyncDriveClient, accessToken: string): Promise<Uint8Array> {
  const existing = await client.findFileByName(accessToken, SALT_OBJECT_NAME);
  if (existing) return client.downloadBlob(accessToken, existing.id);
  const salt = randomBytes(SALT_BYTES);
  const uploaded = await client.uploadBlob(accessToken, SALT_OBJECT_NAME, salt, null);
  // Another device may have made one at the same moment. The look-up settles
  // on one salt the same way on every device (the oldest), so read back the
  // one it names instead of trusting our own.
  const settled = await client.findFileByName(accessToken, SALT_OBJECT_NAME);
  if (!settled || settled.id === uploaded) return salt;
  return client.downloadBlob(accessToken, settled.id);
}
