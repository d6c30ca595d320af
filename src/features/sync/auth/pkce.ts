// The random values of an authorisation-code sign-in with PKCE.

import { ownBytes, randomBytes } from "../crypto/envelope";

/** Standard Base64 with "+" → "-", "/" → "_" and no "=" padding. */
export function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 16 random bytes: 22 characters. */
export function makeOAuthState(): string {
  return base64Url(randomBytes(16));
}

/** 32 random bytes: a 43-character verifier. */
export function makeCodeVerifier(): string {
  return base64Url(randomBytes(32));
}

export async function codeChallengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", ownBytes(new TextEncoder().encode(verifier)));
  return base64Url(new Uint8Array(digest));
}
