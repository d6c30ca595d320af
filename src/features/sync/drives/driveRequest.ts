// What the drive clients share: the sign-in token requests, the bearer
// header on every API call, and reading a JSON answer or its failure.

import { httpErrorFrom } from "./httpError";
import type { TokenSet } from "./types";

export function signInNotConfiguredMessage(drive: string): string {
  return `${drive} sign-in needs an OAuth client ID. Enter the client ID of your own registration under Settings > Sync, then connect again.`;
}

export function readTokenAnswer(body: unknown): TokenSet {
  const answer = (body && typeof body === "object" ? body : {}) as Record<string, unknown>;
  const accessToken = answer.access_token;
  if (typeof accessToken !== "string" || accessToken === "") {
    throw new Error("The token endpoint answered without an access token.");
  }
  const refreshToken = typeof answer.refresh_token === "string" && answer.refresh_token !== "" ? answer.refresh_token : null;
  const lifetime = Number(answer.expires_in);
  return { accessToken, refreshToken, expiresInSeconds: Number.isFinite(lifetime) && lifetime > 0 ? lifetime : 3600 };
}

/** Sends a token request; failures carry the endpoint's status and body. */
export async function postTokenForm(
  endpoint: string,
  fields: Record<string, string>,
  who: string,
  send: (url: string, init: RequestInit) => Promise<Response>,
): Promise<TokenSet> {
  const response = await send(endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  });
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new Error(`${who} token endpoint returned ${response.status}: ${text}`);
  }
  return readTokenAnswer(await response.json());
}

/** The request's options with the access token as its bearer credential. */
export function withBearer(accessToken: string, init: RequestInit = {}): RequestInit {
  const headers = new Headers(init.headers);
  headers.set("Authorization", `Bearer ${accessToken}`);
  return { ...init, headers };
}

/** A success's JSON object (an empty one for any other JSON); a failure becomes a SyncHttpError. */
export async function readJsonObject(operation: string, response: Response): Promise<Record<string, unknown>> {
  if (!response.ok) throw await httpErrorFrom(operation, response);
  const body = (await response.json()) as unknown;
  return body && typeof body === "object" ? (body as Record<string, unknown>) : {};
}
