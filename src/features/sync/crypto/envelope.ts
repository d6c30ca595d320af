// Every encrypted object on the drive is one envelope: a fresh 12-byte IV,
// then the AES-GCM ciphertext with its 16-byte tag. No header, so an
// envelope is always exactly 28 bytes longer than its content, which the
// pre-flight and the transfer pools rely on when they count sizes.

export const IV_BYTES = 12;
export const ENVELOPE_OVERHEAD = 28;

/** A copy on a plain ArrayBuffer, which is what Web Crypto accepts. */
export function ownBytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const copy = new Uint8Array(bytes.byteLength);
  copy.set(bytes);
  return copy;
}

export function randomBytes(length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return bytes;
}

export async function encryptEnvelope(key: CryptoKey, plain: Uint8Array): Promise<Uint8Array> {
  const iv = randomBytes(IV_BYTES);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, ownBytes(plain)));
  const out = new Uint8Array(IV_BYTES + sealed.byteLength);
  out.set(iv, 0);
  out.set(sealed, IV_BYTES);
  return out;
}

/** Fails (an OperationError) on a wrong key or damaged bytes: the tag does not authenticate. */
export async function decryptEnvelope(key: CryptoKey, envelope: Uint8Array): Promise<Uint8Array> {
  if (envelope.byteLength < ENVELOPE_OVERHEAD) {
    throw new Error(`An encrypted object must be at least ${ENVELOPE_OVERHEAD} bytes; this one has ${envelope.byteLength}.`);
  }
  const iv = ownBytes(envelope.subarray(0, IV_BYTES));
  const body = ownBytes(envelope.subarray(IV_BYTES));
  return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv }, key, body));
}

/** SHA-256 of the plain bytes as 64 lower-case hex digits; checkpoints compare it. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", ownBytes(bytes)));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}
