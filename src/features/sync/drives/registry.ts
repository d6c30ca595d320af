// One client per provider for the life of the page (the OneDrive client
// caches its folder look-ups).

import { GoogleDriveClient } from "./googleDrive";
import { OneDriveClient } from "./oneDrive";
import type { SyncDriveClient } from "./types";

const clients = new Map<string, SyncDriveClient>();

/** The drive client serving a provider id; an unknown id is an error. */
export function getDriveClient(provider: string): SyncDriveClient {
  const existing = clients.get(provider);
  if (existing) return existing;
  let client: SyncDriveClient;
  if (provider === "google_drive") client = new GoogleDriveClient();
  else if (provider === "onedrive") client = new OneDriveClient();
  else throw new Error(`Unknown sync provider: ${provider}`);
  clients.set(provider, client);
  return client;
}
