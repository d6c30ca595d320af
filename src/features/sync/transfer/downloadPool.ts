// Downloads what the drive lists: the device bundles first, then rows of the
// older one-object-per-row layout, then original images. The first failure
// stops the pool; what was applied before it stays, with its checkpoint.

import { InvalidBundleError, sha256Hex } from "../crypto";
import type { DriveChange } from "../drives";
import { SyncAbortedError, SyncPullError, messageOf } from "../errors";
import type { SyncRunController } from "./controller";
import { classifySyncError, type SyncErrorClass } from "./errorClass";
import { DEFAULT_RETRY, withRetry } from "./retry";
import type { TransferContext } from "./types";

export const LEGACY_ROW_TABLES = ["personas", "source_images", "prompt_chunks", "persona_source_image_mappings"] as const;
export type LegacyRowTable = (typeof LEGACY_ROW_TABLES)[number];

export type { DriveChange };

export type DownloadItem =
  | { kind: "bundle"; name: string; remoteId: string; deviceId: string }
  | { kind: "row"; name: string; remoteId: string; table: LegacyRowTable }
  | { kind: "file"; name: string; remoteId: string };

export interface DownloadHandlers {
  /** Applies a bundle's plain bytes; answers the number of rows applied. */
  applyBundle(item: DownloadItem & { kind: "bundle" }, plain: Uint8Array): Promise<number>;
  /** Applies one row of the older layout. */
  applyRow(item: DownloadItem & { kind: "row" }, plain: Uint8Array): Promise<void>;
  /** Writes an original under the data directory and records it; false when no image of the library asks for it. */
  writeFile(item: DownloadItem & { kind: "file" }, plain: Uint8Array, hash: string): Promise<boolean>;
  /**
   * Whether the picture is on this device already, as the row that names it
   * records it; then it is recorded under the drive's object and not fetched.
   */
  alreadyHere?(item: DownloadItem & { kind: "file" }): Promise<boolean>;
}

export interface PullProgress {
  doneItems: number;
  totalItems: number;
  /** While a download waits to be tried again. */
  notice?: { kind: "waiting"; seconds: number; errorClass: SyncErrorClass } | null;
}

export interface DownloadOptions {
  /** A file with a checkpoint of the same remote id is not fetched again. */
  skipRecorded: boolean;
  /** An object whose plain bytes hash like its checkpoint is not applied again. */
  skipUnchanged: boolean;
  /** A picture this device holds as its row records it is not fetched (`alreadyHere`). */
  checkPresent?: boolean;
  /** This device's bundle, left out of incremental downloads. */
  skipDeviceId: string | null;
  /**
   * Objects this device sent itself and still holds as sent (their ids);
   * a change of one of them that matches its checkpoint is not fetched.
   */
  ownUploads?: ReadonlySet<string>;
  isBundleName: (name: string) => string | null;
  isSafePath: (path: string) => boolean;
  handlers: DownloadHandlers;
  concurrency?: number;
}

export interface DownloadResult {
  rows: number;
  files: number;
  skipped: number;
}

/** Sorts changes into the three lists; removed, nameless, repeated and foreign objects drop out. */
export function planDownload(
  changes: readonly DriveChange[],
  options: Pick<DownloadOptions, "skipDeviceId" | "isBundleName" | "isSafePath">,
): { bundles: DownloadItem[]; rows: DownloadItem[]; files: DownloadItem[] } {
  const seen = new Set<string>();
  const bundles: DownloadItem[] = [];
  const rowsByTable = new Map<LegacyRowTable, DownloadItem[]>();
  const files: DownloadItem[] = [];
  for (const change of changes) {
    if (change.removed || !change.file) continue;
    const { name, id } = change.file;
    if (seen.has(name)) continue;
    seen.add(name);
    const deviceId = options.isBundleName(name);
    if (deviceId !== null) {
      if (deviceId !== options.skipDeviceId) bundles.push({ kind: "bundle", name, remoteId: id, deviceId });
      continue;
    }
    const table = LEGACY_ROW_TABLES.find((candidate) => name.startsWith(`${candidate}/`));
    if (table) {
      const list = rowsByTable.get(table) ?? [];
      list.push({ kind: "row", name, remoteId: id, table });
      rowsByTable.set(table, list);
      continue;
    }
    if (name.startsWith("images/") && options.isSafePath(name)) files.push({ kind: "file", name, remoteId: id });
  }
  const rows = LEGACY_ROW_TABLES.flatMap((table) => rowsByTable.get(table) ?? []);
  return { bundles, rows, files };
}

export async function runDownloadPool(
  changes: readonly DriveChange[],
  context: TransferContext,
  controller: SyncRunController,
  onProgress: (progress: PullProgress) => void,
  options: DownloadOptions,
): Promise<DownloadResult> {
  const { bundles, rows, files } = planDownload(changes, options);
  const totalItems = bundles.length + rows.length + files.length;
  const result: DownloadResult = { rows: 0, files: 0, skipped: 0 };
  let doneItems = 0;
  let failure: { error: unknown; errorClass: SyncErrorClass } | null = null;
  const sleep = context.sleep ?? ((ms: number) => controller.sleep(ms));
  const random = context.random ?? Math.random;
  const stopped = () => failure !== null || controller.isAborted();

  const fetchPlain = async (item: DownloadItem) => {
    const sealed = await withRetry(
      async () => {
        const token = await context.getAccessToken();
        return context.client.downloadBlob(token, item.remoteId);
      },
      {
        ...DEFAULT_RETRY,
        sleep,
        random,
        shouldStop: stopped,
        // The wait is shown as it is for uploads, so a retried download never looks frozen.
        onRetry: ({ delayMs, errorClass }) =>
          onProgress({ doneItems, totalItems, notice: { kind: "waiting", seconds: Math.ceil(delayMs / 1000), errorClass } }),
      },
    );
    try {
      return await context.decrypt(sealed);
    } catch (error) {
      // A bundle this key cannot open is an unreadable bundle, like one that does not parse.
      if (item.kind === "bundle") throw new InvalidBundleError(`cannot decrypt (${messageOf(error)})`, item.deviceId);
      throw error;
    }
  };

  const unchanged = (remoteId: string, path: string, hash: string) => {
    const checkpoint = context.checkpoints.map.get(path);
    return options.skipUnchanged && checkpoint !== undefined && checkpoint.remoteId === remoteId && checkpoint.contentSha256 === hash;
  };

  // Checkpoints of downloads only save a repeated download later, so a failed write is let go.
  const recordDownload = async (path: string, size: number, hash: string, remoteId: string) => {
    try {
      await context.checkpoints.write({ path, sizeBytes: size, contentSha256: hash, localMtimeSecs: null, remoteId });
    } catch (error) {
      console.warn("could not record a downloaded sync object", error);
    }
  };

  const processItem = async (item: DownloadItem) => {
    if (item.kind === "file") {
      const recorded = context.checkpoints.map.get(item.name)?.remoteId === item.remoteId;
      if (recorded && (options.skipRecorded || options.ownUploads?.has(item.remoteId))) {
        result.skipped += 1;
        return;
      }
      if (!recorded && options.checkPresent && (await options.handlers.alreadyHere?.(item))) {
        result.skipped += 1;
        return;
      }
    }
    const plain = await fetchPlain(item);
    const hash = await sha256Hex(plain);
    if (unchanged(item.remoteId, item.name, hash)) {
      result.skipped += 1;
      return;
    }
    if (item.kind === "bundle") {
      result.rows += await options.handlers.applyBundle(item, plain);
      await recordDownload(item.name, plain.length, hash, item.remoteId);
    } else if (item.kind === "row") {
      await options.handlers.applyRow(item, plain);
      await recordDownload(item.name, plain.length, hash, item.remoteId);
      result.rows += 1;
    } else {
      if (await options.handlers.writeFile(item, plain, hash)) result.files += 1;
      else result.skipped += 1;
    }
  };

  const runList = async (list: readonly DownloadItem[]) => {
    let next = 0;
    const worker = async () => {
      while (!stopped() && next < list.length) {
        const item = list[next]!;
        next += 1;
        try {
          await processItem(item);
          doneItems += 1;
          onProgress({ doneItems, totalItems, notice: null });
        } catch (error) {
          failure ??= { error, errorClass: classifySyncError(error) };
        }
      }
    };
    const workers = Math.max(1, Math.min(options.concurrency ?? 3, list.length));
    await Promise.all(Array.from({ length: workers }, worker));
  };

  // Rows of one table may go in parallel, but a table waits for the ones before it:
  // a chunk or a link applied before its image or persona would find nothing to point to.
  const rowTables = LEGACY_ROW_TABLES.map((table) => rows.filter((item) => item.kind === "row" && item.table === table));
  onProgress({ doneItems, totalItems });
  for (const list of [bundles, ...rowTables, files]) {
    if (stopped()) break;
    await runList(list);
  }
  if (controller.isAborted()) throw new SyncAbortedError();
  if (failure) {
    const { error, errorClass } = failure;
    throw new SyncPullError({ errorClass, doneItems, totalItems, detail: messageOf(error), cause: error });
  }
  return result;
}
