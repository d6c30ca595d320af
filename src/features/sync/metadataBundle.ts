// The metadata bundle: one device's whole library metadata as one document,
// every row of the seven syncable tables, tombstones included. Each device
// writes its own; the others read it and apply it row by row, newer wins.
// Its bytes on the drive (compression, envelope) and the reader's checks live
// with the encryption code.

import type { SyncBundleRows } from "../../ipc/bindings.generated";
import {
  BUNDLE_FORMAT,
  BUNDLE_VERSION,
  SYNC_TABLES,
  type MetadataBundleDocument,
  type SyncTable,
} from "./crypto";

export const BUNDLE_TABLES = SYNC_TABLES;
export type BundleTables = Record<SyncTable, unknown[]>;

/** The newest change stamp among all rows; stamps compare as text. */
export function bundleWrittenAt(tables: BundleTables): string {
  let newest = "";
  for (const table of BUNDLE_TABLES) {
    for (const row of tables[table]) {
      const stamp = row && typeof row === "object" ? (row as { localUpdatedAt?: unknown }).localUpdatedAt : undefined;
      const text = typeof stamp === "string" ? stamp : "";
      if (text > newest) newest = text;
    }
  }
  return newest;
}

/** A snapshot, not a delta: every list goes in whole. */
export function buildMetadataBundle(deviceId: string, tables: BundleTables, writtenAt: string): MetadataBundleDocument {
  const ordered = Object.fromEntries(BUNDLE_TABLES.map((table) => [table, tables[table]])) as BundleTables;
  return { format: BUNDLE_FORMAT, version: BUNDLE_VERSION, deviceId, writtenAt, tables: ordered };
}

/** The rows as the back end's bundle command takes them; it decodes each row itself. */
export function toSyncBundleRows(bundle: MetadataBundleDocument): SyncBundleRows {
  const { tables } = bundle;
  return {
    personas: tables.personas,
    sourceImages: tables.source_images,
    promptChunks: tables.prompt_chunks,
    personaSourceImageMappings: tables.persona_source_image_mappings,
    templateFolders: tables.template_folders,
    promptTemplates: tables.prompt_templates,
    tagTranslations: tables.tag_translations,
  } as SyncBundleRows;
}

export function bundleRowCounts(bundle: MetadataBundleDocument): string {
  return BUNDLE_TABLES.map((table) => `${table}=${bundle.tables[table].length}`).join(", ");
}
