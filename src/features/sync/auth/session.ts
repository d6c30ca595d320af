// Connecting a drive to this device and keeping it usable: sign-in through
// the system browser and the back end's one-shot loopback listener, access
// tokens held in memory and refreshed from the stored refresh token, and the
// sync key derived and checked on each start of the page. Secrets go only to
// the credential store; nothing here writes them anywhere else.

import { invoke, listen, type UnlistenFn } from "../../../ipc/bridge";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { captureException } from "../../errorReporting";
import { deriveStandardSyncKey, deriveSyncKey, ensureSalt, type SecurityMode } from "../crypto/keys";
import { IMAGES_PREFIX, MANIFEST_OBJECT_NAME, SALT_OBJECT_NAME } from "../crypto/layout";
import { writeSetUpProof } from "../crypto/manifest";
import { verifySyncKey, WrongKeyError } from "../crypto/verify";
import { getDriveClient } from "../drives/registry";
import { syncRunRegistry } from "../syncRunRegistry";
import { classifySyncError } from "../transfer/errorClass";
import {
  BackupSetUpElsewhereError,
  CALLBACK_MISMATCH_MESSAGE,
  ExistingBackupError,
  NeedsPassphraseError,
  NeedsSetupError,
  NO_REFRESH_TOKEN_MESSAGE,
  PASSPHRASE_REQUIRED_MESSAGE,
  SignInDeniedError,
  SignInNetworkError,
  SignInTimeoutError,
} from "./errors";
import { applyOwnClient } from "./ownClient";
import { codeChallengeFor, makeCodeVerifier, makeOAuthState } from "./pkce";

/** Outlasts the back end's 300-second listener, so its own time-out event normally arrives first. */
export const SIGN_IN_WAIT_MS = 315_000;
/** A cached token this close to expiry is refreshed instead of used. */
export const TOKEN_EXPIRY_MARGIN_MS = 60_000;

export type ConnectOutcome =
  | { kind: "new-backup" }
  | { kind: "restore"; imageCount: number; unlocked: boolean };

export interface SyncStatus {
  isConnected: boolean;
  isUnlocked: boolean;
  securityMode: SecurityMode;
  needsSetup: boolean;
}

export interface OAuthCallbackPayload {
  code?: string | null;
  state?: string | null;
  error?: string | null;
  timedOut?: boolean;
}

/** The per-provider settings forgotten on disconnect; the throughput estimate stays. */
export const PROVIDER_SYNC_SETTING_PREFIXES = [
  "sync_push_cursor_",
  "sync_last_pushed_bundle_version_",
  "sync_cursor_",
  "sync_last_synced_at_",
  "sync_run_state_",
  "sync_pull_state_",
  "sync_manifest_seen_",
  "sync_force_push_state_",
  "sync_cancelled_at_",
  "sync_device_seen_",
  "sync_own_uploads_",
  "sync_drive_deletions_",
] as const;

export const securityModeSettingKey = (provider: string) => `sync_security_mode_${provider}`;

// In-memory state of the page, lost on reload by design.
const accessTokens = new Map<string, { token: string; expiresAt: number }>();
const refreshes = new Map<string, Promise<string>>();
const syncKeys = new Map<string, CryptoKey>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Called whenever a provider is unlocked, locked or forgotten. */
export function subscribeSyncAuth(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function setKey(provider: string, key: CryptoKey): void {
  syncKeys.set(provider, key);
  notify();
}

/** The provider's key when it is unlocked on this page, else null. */
export function getSyncKey(provider: string): CryptoKey | null {
  return syncKeys.get(provider) ?? null;
}

export function isSyncUnlocked(provider: string): boolean {
  return syncKeys.has(provider);
}

function cacheToken(provider: string, token: string, expiresInSeconds: number): void {
  accessTokens.set(provider, { token, expiresAt: Date.now() + expiresInSeconds * 1000 });
}

async function readStoredMode(provider: string): Promise<SecurityMode | null> {
  const value = unwrapCommandResult(await ipcCommands.getAppSetting(securityModeSettingKey(provider)));
  return value === "standard" || value === "e2ee" ? value : null;
}

export async function getSecurityMode(provider: string): Promise<SecurityMode> {
  return (await readStoredMode(provider)) ?? "e2ee";
}

/** A valid access token; callers asking while a refresh runs share it. */
export function getAccessToken(provider: string): Promise<string> {
  const cached = accessTokens.get(provider);
  if (cached && cached.expiresAt - Date.now() > TOKEN_EXPIRY_MARGIN_MS) return Promise.resolve(cached.token);
  const running = refreshes.get(provider);
  if (running) return running;
  const refresh = (async () => {
    try {
      const refreshToken = unwrapCommandResult(await ipcCommands.getSyncRefreshToken(provider));
      if (!refreshToken) throw new Error(`${provider} is not connected.`);
      await applyOwnClient(provider);
      const tokens = await getDriveClient(provider).refreshAccessToken(refreshToken);
      cacheToken(provider, tokens.accessToken, tokens.expiresInSeconds);
      if (tokens.refreshToken && tokens.refreshToken !== refreshToken) {
        unwrapCommandResult(await ipcCommands.setSyncRefreshToken(provider, tokens.refreshToken));
      }
      return tokens.accessToken;
    } catch (error) {
      const errorClass = classifySyncError(error);
      if (errorClass !== "quota_exceeded") {
        captureException(error, { source: "sync", feature: "sync.oauth_refresh", provider, errorClass });
      }
      throw error;
    } finally {
      refreshes.delete(provider);
    }
  })();
  refreshes.set(provider, refresh);
  return refresh;
}

/**
 * A fresh access token, for a request the drive refused with the cached one
 * (revoked or rotated on the service's side): the cache is dropped and a
 * refresh already running is joined.
 */
export function renewAccessToken(provider: string): Promise<string> {
  if (!refreshes.has(provider)) accessTokens.delete(provider);
  return getAccessToken(provider);
}

/** The signed-in account's address, for display. */
export async function getConnectedAccountEmail(provider: string): Promise<string | null> {
  return getDriveClient(provider).getConnectedAccountEmail(await getAccessToken(provider));
}

/** Waits for the listener's one event, or gives up after the page's own time limit. */
async function waitForCallback(eventName: string, openBrowser: () => Promise<void>): Promise<OAuthCallbackPayload> {
  let unlisten: UnlistenFn | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  try {
    return await new Promise<OAuthCallbackPayload>((resolve, reject) => {
      timer = setTimeout(() => reject(new SignInTimeoutError()), SIGN_IN_WAIT_MS);
      listen<OAuthCallbackPayload>(eventName, (event) => resolve(event.payload ?? {}))
        .then((stop) => {
          unlisten = stop;
          return openBrowser();
        })
        .catch(reject);
    });
  } finally {
    if (timer !== null) clearTimeout(timer);
    (unlisten as UnlistenFn | null)?.();
  }
}

function asSignInError(error: unknown): Error {
  if (error instanceof TypeError) return new SignInNetworkError(error.message);
  if (error instanceof Error) return error;
  return new Error(String(error));
}

async function listAreaWithoutSalt(provider: string, accessToken: string) {
  const files = await getDriveClient(provider).listAllFiles(accessToken);
  return files.filter((file) => file.name !== SALT_OBJECT_NAME);
}

/** Signs in through the system browser and says what the drive holds. */
export async function connectProvider(provider: string): Promise<ConnectOutcome> {
  try {
    const client = getDriveClient(provider);
    await applyOwnClient(provider);
    const eventName = `oauth-callback-${provider}`;
    const port = unwrapCommandResult(await ipcCommands.startOauthLoopback(eventName));
    const redirectUri = `http://127.0.0.1:${port}`;
    const state = makeOAuthState();
    const verifier = makeCodeVerifier();
    const challenge = await codeChallengeFor(verifier);
    const authorizeUrl = client.buildAuthorizeUrl(redirectUri, challenge, state);

    const payload = await waitForCallback(eventName, async () => {
      await invoke("plugin:opener|open_url", { url: authorizeUrl });
    });
    if (payload.timedOut) throw new SignInTimeoutError();
    if (payload.error) throw new SignInDeniedError(payload.error);
    if (!payload.code || payload.state !== state) throw new Error(CALLBACK_MISMATCH_MESSAGE);

    const tokens = await client.exchangeCodeForTokens(payload.code, verifier, redirectUri);
    if (!tokens.refreshToken) throw new Error(NO_REFRESH_TOKEN_MESSAGE);
    unwrapCommandResult(await ipcCommands.setSyncRefreshToken(provider, tokens.refreshToken));
    cacheToken(provider, tokens.accessToken, tokens.expiresInSeconds);
    // A fresh connect decides the mode again from what the drive holds.
    unwrapCommandResult(await ipcCommands.deleteAppSetting(securityModeSettingKey(provider)));
    if (syncKeys.delete(provider)) notify();

    const files = await listAreaWithoutSalt(provider, tokens.accessToken);
    if (files.length === 0) return { kind: "new-backup" };
    const imageCount = files.filter((file) => file.name.startsWith(IMAGES_PREFIX)).length;
    try {
      await unlockSync(provider);
      return { kind: "restore", imageCount, unlocked: true };
    } catch (error) {
      if (error instanceof NeedsPassphraseError || error instanceof WrongKeyError) {
        return { kind: "restore", imageCount, unlocked: false };
      }
      throw error;
    }
  } catch (error) {
    throw asSignInError(error);
  }
}

/**
 * Chooses how the first backup on an empty drive is protected, and seals
 * the choice on the drive at once: a proof sealed with the new key, which
 * every later device checks its own key against. Two devices setting up at
 * the same moment both write one; the older of the two stands, and the other
 * device takes it unless its key reads it (then it is the same backup).
 */
export async function setUpBackup(provider: string, mode: SecurityMode, passphrase?: string | null): Promise<void> {
  if (mode === "e2ee" && (!passphrase || passphrase.trim() === "")) throw new Error(PASSPHRASE_REQUIRED_MESSAGE);
  const client = getDriveClient(provider);
  const accessToken = await getAccessToken(provider);
  const present = await listAreaWithoutSalt(provider, accessToken);
  if (present.length > 0) {
    // Only another device's fresh set-up there: it was chosen while this page waited.
    if (present.every((file) => file.name === MANIFEST_OBJECT_NAME)) throw new BackupSetUpElsewhereError();
    throw new ExistingBackupError();
  }
  const salt = await ensureSalt(client, accessToken);
  const key =
    mode === "standard"
      ? await deriveStandardSyncKey(client, accessToken, salt)
      : await deriveSyncKey(passphrase as string, salt);
  const device = unwrapCommandResult(await ipcCommands.getDeviceInfo());
  let ours: string;
  try {
    ours = await writeSetUpProof(client, accessToken, key, device);
  } catch (error) {
    // Where names are unique a taken name is refused: another device was first.
    if ((error as { status?: unknown }).status === 409) throw new BackupSetUpElsewhereError();
    throw error;
  }
  const standing = await client.findFileByName(accessToken, MANIFEST_OBJECT_NAME);
  if (standing && standing.id !== ours) {
    // Ours came second; it goes, whatever the key says.
    await client.deleteFile(accessToken, ours).catch(() => undefined);
    if ((await verifySyncKey(client, accessToken, key).catch(() => null)) !== "verified") {
      throw new BackupSetUpElsewhereError();
    }
  }
  unwrapCommandResult(await ipcCommands.setAppSetting(securityModeSettingKey(provider), mode));
  if (mode === "e2ee") unwrapCommandResult(await ipcCommands.setSyncE2eePassphrase(provider, passphrase as string));
  setKey(provider, key);
}

/**
 * Resolves the provider's key and checks it against the drive before keeping
 * it; a wrong passphrase or mode changes nothing stored.
 */
export async function unlockSync(provider: string, passphrase?: string | null): Promise<{ mode: SecurityMode }> {
  const client = getDriveClient(provider);
  const accessToken = await getAccessToken(provider);
  const salt = await ensureSalt(client, accessToken);
  const storedMode = await readStoredMode(provider);

  let key: CryptoKey | null = null;
  let mode: SecurityMode;
  let modeToStore: SecurityMode | null = null;
  let passphraseToStore: string | null = null;

  if (storedMode === "standard") {
    key = await deriveStandardSyncKey(client, accessToken, salt);
    await verifySyncKey(client, accessToken, key);
    mode = "standard";
  } else {
    const given = passphrase !== undefined && passphrase !== null && passphrase !== "" ? passphrase : null;
    const phrase = given ?? unwrapCommandResult(await ipcCommands.getSyncE2eePassphrase(provider));
    if (storedMode === "e2ee") {
      if (!phrase) throw new NeedsPassphraseError();
      key = await deriveSyncKey(phrase, salt);
      await verifySyncKey(client, accessToken, key);
      mode = "e2ee";
      passphraseToStore = phrase;
    } else {
      // Nothing decided on this device yet (a fresh connect): a passphrase
      // is tried first, then the account-derived key.
      let remembered: WrongKeyError | null = null;
      mode = "e2ee";
      if (phrase) {
        const candidate = await deriveSyncKey(phrase, salt);
        try {
          const check = await verifySyncKey(client, accessToken, candidate);
          key = candidate;
          passphraseToStore = phrase;
          if (check === "verified") modeToStore = "e2ee";
        } catch (error) {
          if (!(error instanceof WrongKeyError) || given !== null) throw error;
          remembered = error;
        }
      }
      if (key === null) {
        const candidate = await deriveStandardSyncKey(client, accessToken, salt);
        let check;
        try {
          check = await verifySyncKey(client, accessToken, candidate);
        } catch (error) {
          if (error instanceof WrongKeyError) throw remembered ?? new NeedsPassphraseError();
          throw error;
        }
        if (check === "empty") throw new NeedsSetupError();
        key = candidate;
        mode = "standard";
        modeToStore = "standard";
      }
    }
  }

  if (modeToStore) unwrapCommandResult(await ipcCommands.setAppSetting(securityModeSettingKey(provider), modeToStore));
  if (passphraseToStore !== null) {
    unwrapCommandResult(await ipcCommands.setSyncE2eePassphrase(provider, passphraseToStore));
  }
  setKey(provider, key);
  return { mode };
}

/** Whether the provider is connected and unlocked; a locked one is unlocked once if it can be without asking. */
export async function getSyncStatus(provider: string): Promise<SyncStatus> {
  const isConnected = unwrapCommandResult(await ipcCommands.hasSyncRefreshToken(provider));
  let needsSetup = false;
  if (isConnected && !syncKeys.has(provider)) {
    try {
      await unlockSync(provider);
    } catch (error) {
      if (error instanceof NeedsSetupError) needsSetup = true;
    }
  }
  return {
    isConnected,
    isUnlocked: syncKeys.has(provider),
    securityMode: await getSecurityMode(provider),
    needsSetup,
  };
}

/**
 * Forgets the provider on this device. Every step is tried even when one
 * fails, so as much as possible is forgotten; the first failure is raised.
 * Nothing on the drive is touched.
 */
export async function disconnectProvider(provider: string): Promise<void> {
  await syncRunRegistry.abortAndWait(provider);
  const failures: unknown[] = [];
  const attempt = async (step: () => Promise<unknown>) => {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  };
  await attempt(async () => unwrapCommandResult(await ipcCommands.deleteSyncRecordsForProvider(provider)));
  for (const prefix of PROVIDER_SYNC_SETTING_PREFIXES) {
    await attempt(async () => unwrapCommandResult(await ipcCommands.deleteAppSetting(`${prefix}${provider}`)));
  }
  try {
    getDriveClient(provider).forget?.();
  } catch (error) {
    failures.push(error);
  }
  await attempt(async () => unwrapCommandResult(await ipcCommands.deleteSyncRefreshToken(provider)));
  await attempt(async () => unwrapCommandResult(await ipcCommands.deleteSyncE2eePassphrase(provider)));
  await attempt(async () => unwrapCommandResult(await ipcCommands.deleteAppSetting(securityModeSettingKey(provider))));
  accessTokens.delete(provider);
  refreshes.delete(provider);
  syncKeys.delete(provider);
  notify();
  if (failures.length > 0) throw failures[0];
}
