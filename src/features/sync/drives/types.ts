// The one interface every cloud drive offers the sync engine. Clients know
// nothing of encryption, checkpoints or retries; they move named blobs.

export interface DriveFile {
  id: string;
  name: string;
}

export interface DriveChange {
  fileId: string;
  removed: boolean;
  /** Absent when removed, and for folders (which the pull ignores). */
  file?: DriveFile;
}

export interface DriveChangesPage {
  changes: DriveChange[];
  /** Set while more pages of this round follow. */
  nextPageToken: string | null;
  /** Set on the last page: the cursor to start the next round from. */
  newStartPageToken: string | null;
}

export interface StorageQuota {
  limitBytes: number | null;
  usedBytes: number;
  freeBytes: number | null;
}

export interface TokenSet {
  accessToken: string;
  refreshToken: string | null;
  expiresInSeconds: number;
}

export interface SyncDriveClient {
  /** Attached to every later request that carries no signal of its own (Google only). */
  setAbortSignal?(signal: AbortSignal | null): void;
  buildAuthorizeUrl(redirectUri: string, codeChallenge: string, state: string): string;
  exchangeCodeForTokens(code: string, codeVerifier: string, redirectUri: string): Promise<TokenSet>;
  refreshAccessToken(refreshToken: string): Promise<TokenSet>;
  getConnectedAccountEmail(accessToken: string): Promise<string | null>;
  listAllFiles(accessToken: string): Promise<DriveFile[]>;
  getStartCursor(accessToken: string): Promise<string>;
  uploadBlob(accessToken: string, name: string, bytes: Uint8Array, knownId: string | null): Promise<string>;
  /**
   * A new object under the name, never a replacement of one that exists:
   * where names are unique (OneDrive) a taken name fails, where they are not
   * (Google Drive) a second object of that name is made.
   */
  createBlob(accessToken: string, name: string, bytes: Uint8Array): Promise<string>;
  downloadBlob(accessToken: string, id: string): Promise<Uint8Array>;
  deleteFile(accessToken: string, id: string): Promise<void>;
  getChangesPage(accessToken: string, cursor: string | null): Promise<DriveChangesPage>;
  getStorageQuota(accessToken: string): Promise<StorageQuota>;
  findFileByName(accessToken: string, name: string): Promise<DriveFile | null>;
  /** Drops cached folder data (OneDrive only). */
  forget?(): void;
  /** Whether this build carries a sign-in client of its own (Google only; others always do or never ask). */
  hasBuiltInClient?(): boolean;
  /** The client the user registered, used where the build carries none. */
  setOwnClient?(client: { clientId: string; clientSecret: string } | null): void;
}

export type SyncProviderId = "google_drive" | "onedrive";
