export interface SyncProviderInfo {
  id: string;
  label: string;
}

/** The sync providers the interface offers, in order. */
export const SYNC_PROVIDERS: readonly SyncProviderInfo[] = [{ id: "google_drive", label: "Google Drive" }];
