// A device's metadata bundle as bytes on the drive: JSON in UTF-8, gzip when
// the web view can compress, then the envelope. Readers accept both forms,
// so a device without compression streams still shares a drive with others.

import { decryptEnvelope, encryptEnvelope } from "./envelope";

export const BUNDLE_FORMAT = "corvana-metadata";
export const BUNDLE_VERSION = 1;

/** The syncable tables, in the order every bundle walk uses. */
export const SYNC_TABLES = [
  "personas",
  "source_images",
  "prompt_chunks",
  "persona_source_image_mappings",
  "template_folders",
  "prompt_templates",
  "tag_translations",
] as const;

export type SyncTable = (typeof SYNC_TABLES)[number];

export interface MetadataBundleDocument {
  format: typeof BUNDLE_FORMAT;
  version: typeof BUNDLE_VERSION;
  deviceId: string;
  writtenAt: string;
  tables: Record<SyncTable, unknown[]>;
  [extra: string]: unknown;
}

export class InvalidBundleError extends Error {
  readonly detail: string;
  /** Set when the run's key could not open the bundle: the id of the device that wrote it. */
  readonly sealedByOtherKey: string | null;
  constructor(detail: string, sealedByOtherKey: string | null = null) {
    super(`Not a readable metadata bundle: ${detail}`);
    this.name = "InvalidBundleError";
    this.detail = detail;
    this.sealedByOtherKey = sealedByOtherKey;
  }
}

async function throughStream(bytes: Uint8Array, stream: GenericTransformStream): Promise<Uint8Array> {
  const source = new Blob([bytes as BlobPart]).stream().pipeThrough(stream as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
  return new Uint8Array(await new Response(source).arrayBuffer());
}

export function canCompress(): boolean {
  return typeof CompressionStream === "function";
}

/** The bundle's plain bytes: gzip-compressed JSON, or plain JSON without compression streams. */
export async function encodeBundle(document: unknown): Promise<Uint8Array> {
  const json = new TextEncoder().encode(JSON.stringify(document));
  if (!canCompress()) return json;
  return throughStream(json, new CompressionStream("gzip"));
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Checks a parsed bundle; each failure names what is wrong with it. */
export function checkBundleDocument(value: unknown): MetadataBundleDocument {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new InvalidBundleError("not an object");
  const record = value as Record<string, unknown>;
  if (record.format !== BUNDLE_FORMAT) throw new InvalidBundleError("unknown format");
  if (record.version !== BUNDLE_VERSION) throw new InvalidBundleError(`unsupported version ${String(record.version)}`);
  if (typeof record.deviceId !== "string" || record.deviceId === "") throw new InvalidBundleError("no device id");
  const given =
    record.tables && typeof record.tables === "object" && !Array.isArray(record.tables)
      ? (record.tables as Record<string, unknown>)
      : {};
  const tables = {} as Record<SyncTable, unknown[]>;
  for (const table of SYNC_TABLES) {
    const rows = given[table];
    if (rows === undefined || rows === null) tables[table] = [];
    else if (Array.isArray(rows)) tables[table] = rows;
    else throw new InvalidBundleError(`${table} is not a list`);
  }
  return {
    ...record,
    format: BUNDLE_FORMAT,
    version: BUNDLE_VERSION,
    deviceId: record.deviceId,
    writtenAt: typeof record.writtenAt === "string" ? record.writtenAt : "",
    tables,
  };
}

/** Reads a bundle's plain (decrypted) bytes, compressed or not. */
export async function decodeBundle(plain: Uint8Array): Promise<MetadataBundleDocument> {
  let bytes = plain;
  if (plain.byteLength >= 2 && plain[0] === 0x1f && plain[1] === 0x8b) {
    if (typeof DecompressionStream !== "function") {
      throw new InvalidBundleError("this system's webview cannot decompress gzip");
    }
    try {
      bytes = await throughStream(plain, new DecompressionStream("gzip"));
    } catch (error) {
      throw new InvalidBundleError(messageOf(error));
    }
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch (error) {
    throw new InvalidBundleError(messageOf(error));
  }
  return checkBundleDocument(parsed);
}

/** Bundle document to the object stored on the drive. */
export async function sealBundle(key: CryptoKey, document: unknown): Promise<Uint8Array> {
  return encryptEnvelope(key, await encodeBundle(document));
}

/** Drive object to bundle document; every failure is an InvalidBundleError. */
export async function openBundle(key: CryptoKey, sealed: Uint8Array): Promise<MetadataBundleDocument> {
  let plain: Uint8Array;
  try {
    plain = await decryptEnvelope(key, sealed);
  } catch (error) {
    throw new InvalidBundleError(`cannot decrypt (${messageOf(error)})`);
  }
  return decodeBundle(plain);
}
