// The sign-in client a user registered themselves, for a build that carries
// none: the id is an ordinary setting (it is not secret: it travels in every
// consent page's address), the secret lives in the credential store with the
// other sync secrets. Both are read again before each sign-in and refresh, so
// a change takes effect without a reload.

import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { rememberSecret } from "../../../shared/knownSecrets";
import { getDriveClient } from "../drives/registry";

export const ownClientIdSettingKey = (provider: string) => `sync_oauth_client_id_${provider}`;

/** Whether the user must bring a client of their own to connect this drive. */
export function needsOwnClient(provider: string): boolean {
  const client = getDriveClient(provider);
  return client.hasBuiltInClient !== undefined && !client.hasBuiltInClient();
}

export interface StoredOwnClient {
  clientId: string;
  hasSecret: boolean;
}

/** What is stored for the drive: the id ("" when none) and whether a secret is kept. */
export async function readOwnClient(provider: string): Promise<StoredOwnClient> {
  const clientId = unwrapCommandResult(await ipcCommands.getAppSetting(ownClientIdSettingKey(provider))) ?? "";
  const secret = unwrapCommandResult(await ipcCommands.getSyncOauthClientSecret(provider));
  return { clientId, hasSecret: secret !== null && secret !== "" };
}

/** Refuses what cannot be a client id, in words the settings page shows. */
export function ownClientIdProblem(clientId: string): "missing" | "spaces" | null {
  const id = clientId.trim();
  if (id === "") return "missing";
  if (/\s/.test(id)) return "spaces";
  return null;
}

/**
 * Stores the user's client. A secret of null (or empty) keeps the one already
 * stored, so the field can stay blank once it has been saved.
 */
export async function saveOwnClient(provider: string, clientId: string, clientSecret: string | null): Promise<void> {
  const id = clientId.trim();
  if (ownClientIdProblem(id) !== null) throw new Error("The client ID is empty or contains spaces.");
  const secret = clientSecret?.trim() ?? "";
  if (secret !== "") {
    rememberSecret(secret);
    unwrapCommandResult(await ipcCommands.setSyncOauthClientSecret(provider, secret));
  }
  unwrapCommandResult(await ipcCommands.setAppSetting(ownClientIdSettingKey(provider), id));
  await applyOwnClient(provider);
}

/** Hands the stored client to the drive client, where the build has none of its own. */
export async function applyOwnClient(provider: string): Promise<void> {
  if (!needsOwnClient(provider)) return;
  const clientId = unwrapCommandResult(await ipcCommands.getAppSetting(ownClientIdSettingKey(provider))) ?? "";
  const clientSecret = clientId === "" ? "" : (unwrapCommandResult(await ipcCommands.getSyncOauthClientSecret(provider)) ?? "");
  rememberSecret(clientSecret);
  getDriveClient(provider).setOwnClient?.(clientId === "" ? null : { clientId, clientSecret });
}
