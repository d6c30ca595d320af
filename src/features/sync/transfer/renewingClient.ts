// An access token can be refused before it expires (revoked or rotated on
// the service's side, or a clock that runs ahead). A run then asks for a
// fresh one once and repeats the refused request with it; only a refusal of
// the fresh token means the sign-in itself is gone.

import type { SyncDriveClient } from "../drives/types";
import { asHttpFailure } from "./errorClass";

/** The run's access token: the current one, or a fresh one when the current was refused. */
export interface RunTokens {
  current(): Promise<string>;
  /** A fresh token from the refresh token; concurrent callers share one refresh. */
  renew(): Promise<string>;
}

/** The sign-in was refused again with a freshly refreshed token. */
export class SignInRefusedError extends Error {
  readonly status = 401;
  readonly errorClass = "auth" as const;
  constructor(detail: string) {
    super(
      `The drive refused the sign-in again after it was renewed (${detail}). Disconnecting and connecting again fixes this; ` +
        "your library on this device and everything already on the drive stay as they are, but this device forgets which files " +
        "it has sent, so the next sync checks every picture once more.",
    );
    this.name = "SignInRefusedError";
  }
}

const TOKEN_FIRST_METHODS = [
  "getConnectedAccountEmail",
  "listAllFiles",
  "getStartCursor",
  "uploadBlob",
  "createBlob",
  "downloadBlob",
  "deleteFile",
  "getChangesPage",
  "getStorageQuota",
  "findFileByName",
] as const;

const refusedSignIn = (error: unknown) => asHttpFailure(error)?.status === 401;

/** Makes the run's tokens from a plain token getter and a forced refresh. */
export function runTokens(get: () => Promise<string>, refresh: () => Promise<string>): RunTokens {
  let renewing: Promise<string> | null = null;
  return {
    // After a renewal the getter's own cache holds the fresh token, and it
    // keeps refreshing it as it nears its expiry.
    current: get,
    renew() {
      // Requests refused at the same moment wait for one refresh.
      renewing ??= refresh().finally(() => {
        renewing = null;
      });
      return renewing;
    },
  };
}

/**
 * The client with every request that carries a token repeated once with a
 * renewed token when the drive answers 401. A second 401 with the renewed
 * token is `SignInRefusedError` (class "auth").
 */
export function renewingClient(client: SyncDriveClient, tokens: RunTokens): SyncDriveClient {
  const wrapped: SyncDriveClient = Object.create(client) as SyncDriveClient;
  // Methods that keep state in the client run on the client itself.
  for (const method of ["setAbortSignal", "forget", "setOwnClient"] as const) {
    const own = client[method] as ((...args: unknown[]) => unknown) | undefined;
    if (own) (wrapped as unknown as Record<string, unknown>)[method] = own.bind(client);
  }
  for (const method of TOKEN_FIRST_METHODS) {
    const original = client[method] as (token: string, ...rest: unknown[]) => Promise<unknown>;
    (wrapped as unknown as Record<string, unknown>)[method] = async (token: string, ...rest: unknown[]) => {
      try {
        return await original.call(client, token, ...rest);
      } catch (error) {
        if (!refusedSignIn(error)) throw error;
        const renewed = await tokens.renew();
        try {
          return await original.call(client, renewed, ...rest);
        } catch (again) {
          if (refusedSignIn(again)) throw new SignInRefusedError((again as Error).message);
          throw again;
        }
      }
    };
  }
  return wrapped;
}
