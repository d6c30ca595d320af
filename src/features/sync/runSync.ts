// One sync run of one provider: fetch the other devices' changes, check the
// space, send this device's snapshot and new originals, write the manifest,
// and keep the bookkeeping that lets a cut-short run carry on next time.

import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";

import { ipcCommands, type SourceImage, type SyncRecordDto } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { captureException } from "../errorReporting";
import { invalidateLibraryImages } from "../library";
import { reloadTranslations } from "../translation";
import { getAccessToken, getSyncKey, NeedsUnlockError, renewAccessToken } from "./auth";
import { readAppFile, removeAppFolder, writeAppFile } from "./appFiles";
import {
  PULL_STAGING_DIR,
  bundleDeviceId,
  bundleObjectName,
  decodeBundle,
  decryptEnvelope,
  encodeBundle,
  encryptEnvelope,
  InvalidBundleError,
  isOriginalObjectName,
  manifestHasNews,
  sha256Hex,
  readManifest,
  readSeenRevision,
  writeManifest,
  type SyncManifest,
} from "./crypto";
import { getDriveClient, type DriveChange, type SyncDriveClient } from "./drives";
import {
  DriveKeyMismatchError,
  InsufficientStorageError,
  OverwriteUnderwayError,
  RefusedBundleError,
  SyncAbortedError,
  SyncInterruptedError,
  SyncPullError,
  ownErrorClass,
} from "./errors";
import { keyMismatch, readOverwriteMarker, removeOverwriteMarker, writeOverwriteMarker } from "./driveChecks";
import { BUNDLE_TABLES, buildMetadataBundle, bundleRowCounts, bundleWrittenAt, toSyncBundleRows, type BundleTables } from "./metadataBundle";
import { buildPreflight, readPushCursor, readThroughput, SYNC_SCOPE } from "./preflight";
import type { PreflightReport } from "./preflightReport";
import {
  PUSHED_BUNDLE_VERSION,
  deleteSyncSetting,
  parseDeviceSeen,
  parseForcePushState,
  parseDriveDeletions,
  parseOwnUploads,
  type DriveDeletion,
  parsePullRunState,
  readSyncSetting,
  stampMillis,
  utcStamp,
  writeSyncSetting,
  type ForcePushState,
} from "./syncState";
import { syncRunRegistry, type SyncRunRegistry } from "./syncRunRegistry";
import { clearDrive } from "./transfer/clearDrive";
import type { SyncRunController } from "./transfer/controller";
import { runDownloadPool, type DownloadHandlers, type DownloadItem, type PullProgress } from "./transfer/downloadPool";
import { renewingClient, runTokens } from "./transfer/renewingClient";
import { DEFAULT_RETRY, withRetry } from "./transfer/retry";
import { classifySyncError, type SyncErrorClass } from "./transfer/errorClass";
import { estimateThroughput, mergeThroughput } from "./transfer/throughput";
import type { CheckpointStore, TransferContext } from "./transfer/types";
import { failureMessage, runUploadPool, type UploadItem, type UploadResult } from "./transfer/uploadPool";

export type SyncMode = "sync" | "pull-only" | "force-pull" | "force-push";

export interface SyncRunResult {
  pushed: number;
  skipped: number;
  pulled: number;
  pulledFiles: number;
  fullPull: boolean;
}

export interface RemoteNews {
  manifest: SyncManifest | null;
  seenRevision: number;
  hasNewFromOtherDevice: boolean;
  thisDevice: { deviceId: string; deviceName: string; os: string };
  /** Another device's overwrite of the drive, while it is unfinished. */
  overwriteBy: string | null;
}

/** What the engine needs from sign-in and the drives; the page uses the real ones. */
export interface SyncEngineDeps {
  client: (provider: string) => SyncDriveClient;
  getAccessToken: (provider: string) => Promise<string>;
  /** A fresh token for a request the drive refused with the current one; without it, `getAccessToken`. */
  renewAccessToken?: (provider: string) => Promise<string>;
  getKey: (provider: string) => CryptoKey | null;
  /**
   * How long the drive keeps a deleted image's object, so that a device that
   * brings the image back meanwhile can still fetch it (see the README).
   */
  deletionGraceMs?: number;
  now?: () => number;
  registry: SyncRunRegistry;
  /** Test hooks for the pools' waits; the real ones sleep on the run's controller. */
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

const UPLOAD_CONCURRENCY = 3;

/** The drive keeps a deleted image's object this long before a push removes it. */
export const DELETION_GRACE_MS = 7 * 24 * 60 * 60 * 1000;

const DIRTY_ROW_LISTERS: Record<(typeof BUNDLE_TABLES)[number], (since: string) => Promise<unknown[]>> = {
  personas: async (since) => unwrapCommandResult(await ipcCommands.listDirtyPersonas(since)),
  source_images: async (since) => unwrapCommandResult(await ipcCommands.listDirtySourceImages(since)),
  prompt_chunks: async (since) => unwrapCommandResult(await ipcCommands.listDirtyPromptChunks(since)),
  persona_source_image_mappings: async (since) =>
    unwrapCommandResult(await ipcCommands.listDirtyPersonaSourceImageMappings(since)),
  template_folders: async (since) => unwrapCommandResult(await ipcCommands.listDirtyTemplateFolders(since)),
  prompt_templates: async (since) => unwrapCommandResult(await ipcCommands.listDirtyPromptTemplates(since)),
  tag_translations: async (since) => unwrapCommandResult(await ipcCommands.listDirtyTagTranslations(since)),
};

async function applyLegacyRow(table: string, row: unknown): Promise<void> {
  // The older layout's rows go to the same newest-wins upserts the bundle uses.
  const value = row as never;
  switch (table) {
    case "personas":
      unwrapCommandResult(await ipcCommands.upsertSyncedPersona(value));
      return;
    case "source_images":
      unwrapCommandResult(await ipcCommands.upsertSyncedSourceImage(value));
      return;
    case "prompt_chunks":
      unwrapCommandResult(await ipcCommands.upsertSyncedPromptChunk(value));
      return;
    case "persona_source_image_mappings":
      unwrapCommandResult(await ipcCommands.upsertSyncedPersonaSourceImageMapping(value));
      return;
    default:
      throw new Error(`Unknown row table: ${table}`);
  }
}

async function deviceInfo() {
  return unwrapCommandResult(await ipcCommands.getDeviceInfo());
}

async function loadCheckpoints(provider: string): Promise<CheckpointStore> {
  const records = unwrapCommandResult(await ipcCommands.listSyncRecords(provider));
  const map = new Map<string, SyncRecordDto>(records.map((record) => [record.path, record]));
  return {
    map,
    async write(record) {
      unwrapCommandResult(await ipcCommands.upsertSyncRecord(provider, record));
      map.set(record.path, record);
    },
  };
}

interface RunScope {
  provider: string;
  client: SyncDriveClient;
  key: CryptoKey;
  controller: SyncRunController;
  token: () => Promise<string>;
  device: { deviceId: string; deviceName: string; os: string };
}

/**
 * A checkpoint whose object is gone from the drive: kept with its hash, but
 * with no object and no size, so the next push sends the file again if this
 * device still holds it as a live image (a delete elsewhere that this device
 * undid with a later edit).
 */
const goneFromDrive = (record: SyncRecordDto): SyncRecordDto => ({ ...record, sizeBytes: 0, localMtimeSecs: null, remoteId: null });

interface PushOutcome {
  pushed: number;
  skipped: number;
  revision: number | null;
}

const emptyPush: PushOutcome = { pushed: 0, skipped: 0, revision: null };

function joinResults(results: UploadResult[], aborted: boolean) {
  const uploaded = results.reduce((sum, r) => sum + r.uploadedFiles, 0);
  const skipped = results.reduce((sum, r) => sum + r.skippedFiles, 0);
  const failures = results.flatMap((r) => r.failures);
  const fatal = results.find((r) => r.fatal)?.fatal ?? null;
  const samples = results.flatMap((r) => r.samples);
  const outcome = aborted || results.some((r) => r.outcome === "aborted")
    ? "aborted"
    : results.some((r) => r.outcome === "failed")
      ? "failed"
      : "completed";
  return { uploaded, skipped, failures, fatal, samples, outcome };
}

export function createSyncEngine(deps: SyncEngineDeps) {
  const { registry } = deps;

  // The newest bundle applied or sent per device, kept so that an earlier copy
  // put back on the drive is never applied over it. Writes go one at a time.
  let seenWrites: Promise<unknown> = Promise.resolve();
  const readDeviceSeen = async (provider: string) => parseDeviceSeen(await readSyncSetting("deviceSeen", provider));
  const rememberBundle = (provider: string, deviceId: string, writtenAt: string): Promise<void> => {
    const step = seenWrites.then(async () => {
      const seen = await readDeviceSeen(provider);
      if ((seen.get(deviceId) ?? "") >= writtenAt) return;
      seen.set(deviceId, writtenAt);
      await writeSyncSetting("deviceSeen", provider, JSON.stringify(Object.fromEntries(seen)));
    });
    seenWrites = step.catch(() => undefined);
    return step;
  };

  const transferContext = (scope: RunScope, checkpoints: CheckpointStore): TransferContext => ({
    client: scope.client,
    getAccessToken: scope.token,
    encrypt: (bytes) => encryptEnvelope(scope.key, bytes),
    decrypt: (bytes) => decryptEnvelope(scope.key, bytes),
    checkpoints,
    sleep: deps.sleep,
    random: deps.random,
  });

  async function preflightFor(provider: string, client: SyncDriveClient): Promise<PreflightReport> {
    return buildPreflight(provider, {
      getStorageQuota: async () => client.getStorageQuota(await deps.getAccessToken(provider)),
    });
  }

  async function pullChanges(scope: RunScope, force: boolean) {
    const { provider, client } = scope;
    const checkpoints = await loadCheckpoints(provider);
    if (force) await deleteSyncSetting("cursor", provider);
    const cursor = force ? null : await readSyncSetting("cursor", provider);
    const context = transferContext(scope, checkpoints);
    const onProgress = (pull: PullProgress) => registry.setPullProgress(provider, pull);
    const ownUploads = parseOwnUploads(await readSyncSetting("ownUploads", provider));

    // Downloads wait in a folder of their own until the back end has checked
    // them against their rows; what a stopped run left there goes first.
    const staging = `${PULL_STAGING_DIR}/${provider}`;
    await removeAppFolder(staging);
    const place = async (item: DownloadItem & { kind: "file" }, plain: Uint8Array, hash: string) => {
      const staged = `${staging}/${crypto.randomUUID()}`;
      await writeAppFile(staged, plain);
      // The back end moves it into place only for a live row stored under
      // that very name, with that row's size and dimensions.
      return unwrapCommandResult(await ipcCommands.recordPulledFile(provider, item.name, staged, hash, item.remoteId));
    };
    const handlers: DownloadHandlers = {
      async applyBundle(item, plain) {
        const bundle = await decodeBundle(plain);
        // The envelope does not bind an object to its name, so what it says
        // is checked against the name and against what came before.
        if (bundle.deviceId !== item.deviceId) throw RefusedBundleError.otherDevice(item.name, bundle.deviceId);
        const newest = (await readDeviceSeen(provider)).get(item.deviceId) ?? "";
        if (bundle.writtenAt < newest) throw RefusedBundleError.older(item.name, bundle.writtenAt, newest);
        console.debug(`[Sync] Pulled bundle of device ${item.deviceId} contains: ${bundleRowCounts(bundle)}`);
        const applied = unwrapCommandResult(await ipcCommands.applySyncBundle(toSyncBundleRows(bundle)));
        noteImageRows(bundle.tables.source_images);
        await rememberBundle(provider, item.deviceId, bundle.writtenAt);
        return applied;
      },
      async applyRow(item, plain) {
        await applyLegacyRow(item.table, JSON.parse(new TextDecoder().decode(plain)) as unknown);
      },
      async writeFile(item, plain, hash) {
        const placed = await place(item, plain, hash);
        if (!placed) console.warn(`[Sync] Left ${item.name} on the drive: no picture of this library is stored under that name`);
        return placed;
      },
      async alreadyHere(item) {
        // The picture on this device, if its row's own file: read here rather
        // than fetched, then checked and recorded by the back end as a
        // download would be. Anything else is fetched as usual.
        let local: Uint8Array;
        try {
          local = await readAppFile(item.name);
        } catch {
          return false;
        }
        try {
          const hash = await sha256Hex(local);
          // Where this device recorded the picture's content, it must still be that content.
          const recorded = checkpoints.map.get(item.name)?.contentSha256;
          if (recorded && recorded !== hash) return false;
          return await place(item, local, hash);
        } catch {
          return false;
        }
      },
    };
    const poolOptions = { isBundleName: bundleDeviceId, isSafePath: isOriginalObjectName, handlers, ownUploads };

    // Images the bundles deleted or kept live, for the drive objects of deletes:
    // a delete is removed from the drive after its grace period, and an image
    // that a later edit brings back before then is fetched again here.
    const incomingLive = new Set<string>();
    const incomingDeleted: Array<Partial<SourceImage>> = [];
    const noteImageRows = (rows: unknown[]) => {
      for (const row of rows as Array<Partial<SourceImage>>) {
        if (typeof row.id !== "string") continue;
        if (row.isDeleted) incomingDeleted.push(row);
        else incomingLive.add(row.id);
      }
    };
    const settleDeletions = async (): Promise<number> => {
      const pending = await scheduleDriveDeletions(provider, checkpoints, incomingDeleted);
      let fetched = 0;
      const kept = [];
      for (const entry of pending) {
        const id = entry.path.split("/")[1]!;
        if (!incomingLive.has(id) || scope.controller.isAborted()) {
          kept.push(entry);
          continue;
        }
        try {
          if (unwrapCommandResult(await ipcCommands.getSourceImage(id)) === null) {
            kept.push(entry);
            continue;
          }
          // Live again, and this device removed its files with the delete: the drive still has them.
          const plain = await decryptEnvelope(scope.key, await client.downloadBlob(await scope.token(), entry.remoteId));
          if (await place({ kind: "file", name: entry.path, remoteId: entry.remoteId }, plain, await sha256Hex(plain))) fetched += 1;
        } catch (error) {
          console.warn(`[Sync] Could not fetch ${entry.path} again for an image brought back by another device`, error);
        }
      }
      await writeSyncSetting("driveDeletions", provider, JSON.stringify(kept)).catch(() => undefined);
      return fetched;
    };
    const pulled = async (changes: DriveChange[], options: { full: boolean; forced: boolean; skipDeviceId: string | null }) => {
      // Objects gone from the drive: a picture this device recorded there is sent again by its next push.
      const present = new Set(changes.filter((change) => !change.removed).map((change) => change.fileId));
      const removed = new Set(changes.filter((change) => change.removed).map((change) => change.fileId));
      for (const record of [...checkpoints.map.values()]) {
        if (!record.remoteId || !record.path.startsWith("images/")) continue;
        const gone = options.full ? !present.has(record.remoteId) : removed.has(record.remoteId) && !present.has(record.remoteId);
        if (gone) await checkpoints.write(goneFromDrive(record)).catch(() => undefined);
      }
      try {
        const downloaded = await runDownloadPool(changes, context, scope.controller, onProgress, {
          ...poolOptions,
          // A file recorded under the same object is fetched again only by an incremental
          // download, to compare it; a forced download fetches everything.
          skipRecorded: options.full && !options.forced,
          skipUnchanged: !options.forced,
          checkPresent: !options.forced,
          skipDeviceId: options.skipDeviceId,
        });
        return { ...downloaded, files: downloaded.files + (await settleDeletions()) };
      } catch (error) {
        // A bundle this key cannot open: the drive holds data under two keys.
        if (error instanceof SyncPullError && error.cause instanceof InvalidBundleError && error.cause.sealedByOtherKey) {
          throw await keyMismatch(client, await scope.token(), scope.key, scope.device);
        }
        throw error;
      }
    };

    if (!cursor) {
      // A full download: everything the drive holds, remembered while it runs.
      const stored = parsePullRunState(await readSyncSetting("pullState", provider));
      const forced = force || (stored?.force ?? false);
      await writeSyncSetting(
        "pullState",
        provider,
        JSON.stringify({ force: forced, startedAt: stored?.startedAt ?? new Date().toISOString() }),
      );
      const token = await scope.token();
      const startCursor = await client.getStartCursor(token);
      const objects = await client.listAllFiles(token);
      const changes: DriveChange[] = objects.map((file) => ({ fileId: file.id, removed: false, file }));
      let result;
      try {
        result = await pulled(changes, { full: true, forced, skipDeviceId: null });
      } catch (error) {
        // Trying again cannot mend a second key; the page says what can.
        if (error instanceof DriveKeyMismatchError) await deleteSyncSetting("pullState", provider);
        throw error;
      }
      await writeSyncSetting("cursor", provider, startCursor);
      await deleteSyncSetting("pullState", provider);
      await deleteSyncSetting("ownUploads", provider);
      return { rows: result.rows, files: result.files, fullPull: true };
    }

    // Every page first, so the progress counts the whole download from its start.
    const changes: DriveChange[] = [];
    let pageCursor: string | null = cursor;
    let newStart: string | null = null;
    while (pageCursor !== null) {
      if (scope.controller.isAborted()) throw new SyncAbortedError();
      const page = await client.getChangesPage(await scope.token(), pageCursor);
      changes.push(...page.changes);
      if (page.newStartPageToken) newStart = page.newStartPageToken;
      pageCursor = page.nextPageToken ?? null;
    }
    // The drive lists an object once per change; its newest state is the one to act on.
    const latest = new Map<string, DriveChange>();
    for (const change of changes) {
      latest.delete(change.fileId);
      latest.set(change.fileId, change);
    }
    const result = await pulled([...latest.values()], { full: false, forced: false, skipDeviceId: scope.device.deviceId });
    if (newStart) await writeSyncSetting("cursor", provider, newStart);
    // Every upload of the last push lay before that cursor: all of them have been seen now.
    await deleteSyncSetting("ownUploads", provider);
    return { rows: result.rows, files: result.files, fullPull: false };
  }

  /**
   * Adds the deleted images among `imageRows` whose objects this device knows
   * on the drive to the removals due, each due its grace period after its
   * delete; images live among them leave the list. Answers the list.
   */
  async function scheduleDriveDeletions(
    provider: string,
    checkpoints: CheckpointStore,
    imageRows: readonly Partial<SourceImage>[],
  ): Promise<DriveDeletion[]> {
    const grace = deps.deletionGraceMs ?? DELETION_GRACE_MS;
    const pending = new Map(parseDriveDeletions(await readSyncSetting("driveDeletions", provider)).map((entry) => [entry.path, entry]));
    for (const row of imageRows) {
      const path = row.imageLocalPath;
      if (typeof path !== "string" || !isOriginalObjectName(path)) continue;
      const remoteId = checkpoints.map.get(path)?.remoteId;
      const due = stampMillis(row.localUpdatedAt ?? "") + grace;
      if (!row.isDeleted) pending.delete(path);
      else if (remoteId && !Number.isNaN(due) && !pending.has(path)) pending.set(path, { path, remoteId, due });
    }
    return [...pending.values()];
  }

  /**
   * The drive objects of deleted images, removed once the grace period has
   * passed since the delete; until then a device that brings the image back
   * with a later edit can still fetch it. `imageRows` (every image row, when
   * the push listed them for its bundle) adds this device's deleted images
   * to the list of removals due; each is checked again when it is due, so an
   * image that is live again keeps its object.
   */
  async function removeDeletedFromDrive(scope: RunScope, checkpoints: CheckpointStore, imageRows: unknown[] | null) {
    const { provider, client } = scope;
    const now = deps.now?.() ?? Date.now();
    const pending = await scheduleDriveDeletions(provider, checkpoints, (imageRows ?? []) as Array<Partial<SourceImage>>);
    const kept = [];
    for (const entry of pending) {
      if (entry.due > now || scope.controller.isAborted()) {
        kept.push(entry);
        continue;
      }
      const id = entry.path.split("/")[1]!;
      try {
        // Live again here (a later edit from somewhere): the object stays.
        if (unwrapCommandResult(await ipcCommands.getSourceImage(id)) === null) {
          await withRetry(async () => client.deleteFile(await scope.token(), entry.remoteId), {
            ...DEFAULT_RETRY,
            sleep: deps.sleep ?? ((ms: number) => scope.controller.sleep(ms)),
            random: deps.random ?? Math.random,
            shouldStop: () => scope.controller.isAborted(),
          });
          const record = checkpoints.map.get(entry.path);
          if (record?.remoteId === entry.remoteId) await checkpoints.write(goneFromDrive(record));
        }
      } catch (error) {
        // Tried again by the next push.
        console.warn(`[Sync] Could not remove the deleted ${entry.path} from the drive`, error);
        kept.push(entry);
      }
    }
    await writeSyncSetting("driveDeletions", provider, JSON.stringify(kept)).catch(() => undefined);
  }

  async function pushChanges(scope: RunScope, cursor: string, revisionFloor = 0): Promise<PushOutcome> {
    const { provider, client, controller } = scope;
    const report = await preflightFor(provider, client);
    if (report.status === "insufficient_storage") throw new InsufficientStorageError(report);
    // Taken before anything goes up, so rows changed during the upload stay dirty for next time.
    // Change stamps count whole seconds and a row is dirty when its stamp is after the cursor,
    // so the cursor stands a second back: a row changed later in this same second still goes
    // up next time (a row from the second before may go up twice, which newest-wins makes harmless).
    const nextCursor = utcStamp(new Date(Date.now() - 1000));
    const checkpoints = await loadCheckpoints(provider);
    registry.setPhase(provider, "uploading");
    // What goes up now comes back in the next download's changes as this device's own.
    const sent = new Set<string>();
    const writeCheckpoint = checkpoints.write;
    checkpoints.write = async (record) => {
      await writeCheckpoint(record);
      if (record.remoteId) sent.add(record.remoteId);
    };

    let dirty = false;
    for (const table of BUNDLE_TABLES) {
      if ((await DIRTY_ROW_LISTERS[table](cursor)).length > 0) {
        dirty = true;
        break;
      }
    }
    let bundleItem: UploadItem | null = null;
    let sentBundle: { deviceId: string; writtenAt: string } | null = null;
    let tables: BundleTables | null = null;
    if (dirty) {
      tables = {} as BundleTables;
      for (const table of BUNDLE_TABLES) tables[table] = await DIRTY_ROW_LISTERS[table]("");
      const { deviceId } = await deviceInfo();
      sentBundle = { deviceId, writtenAt: bundleWrittenAt(tables) };
      const bytes = await encodeBundle(buildMetadataBundle(deviceId, tables, sentBundle.writtenAt));
      bundleItem = { path: bundleObjectName(deviceId), kind: "row", sizeBytes: bytes.length, mtimeSecs: null, load: async () => bytes };
    }
    const pending = unwrapCommandResult(await ipcCommands.listSyncPendingFiles(provider, SYNC_SCOPE));
    const fileItems: UploadItem[] = pending.map((file) => ({
      path: file.path,
      kind: "file",
      sizeBytes: file.sizeBytes ?? 0,
      mtimeSecs: file.mtimeSecs,
      load: () => readAppFile(file.path),
    }));
    const total = fileItems.length + (bundleItem ? 1 : 0);
    if (total === 0) {
      await deleteSyncSetting("runState", provider);
      await removeDeletedFromDrive(scope, checkpoints, tables?.source_images ?? null);
      return emptyPush;
    }

    const startedAt = new Date().toISOString();
    await writeSyncSetting(
      "runState",
      provider,
      JSON.stringify({ status: "running", startedAt, totalFiles: total, remainingFiles: total, errorClass: null }),
    );
    const context = transferContext(scope, checkpoints);
    const onProgress = (progress: Parameters<typeof registry.setProgress>[1]) => registry.setProgress(provider, progress);
    const results: UploadResult[] = [];
    if (bundleItem) {
      registry.setStage(provider, "metadata");
      results.push(await runUploadPool([bundleItem], context, controller, onProgress));
    }
    if (fileItems.length > 0 && results.every((result) => result.outcome === "completed")) {
      registry.setStage(provider, "files");
      results.push(await runUploadPool(fileItems, context, controller, onProgress));
    }
    const joined = joinResults(results, controller.isAborted());
    if (sent.size > 0) {
      const own = parseOwnUploads(await readSyncSetting("ownUploads", provider));
      for (const id of sent) own.add(id);
      await writeSyncSetting("ownUploads", provider, JSON.stringify([...own])).catch(() => undefined);
    }

    const previous = await readThroughput(provider);
    const estimate = estimateThroughput(joined.samples, UPLOAD_CONCURRENCY, previous);
    if (estimate) {
      const merged = mergeThroughput(previous, estimate);
      await writeSyncSetting(
        "perf",
        provider,
        JSON.stringify({ bytesPerSecond: merged.bytesPerSecond, secondsPerFile: merged.secondsPerFile }),
      ).catch(() => undefined);
    }

    if (joined.outcome === "aborted") {
      await deleteSyncSetting("runState", provider);
      throw new SyncAbortedError();
    }
    if (joined.outcome === "failed") {
      const failure = joined.fatal ?? joined.failures[0] ?? null;
      const errorClass: SyncErrorClass = failure?.errorClass ?? "fatal";
      const done = joined.uploaded + joined.skipped;
      await writeSyncSetting(
        "runState",
        provider,
        JSON.stringify({ status: "interrupted", startedAt, totalFiles: total, remainingFiles: total - done, errorClass }),
      );
      throw new SyncInterruptedError({
        errorClass,
        failedFiles: joined.failures.length,
        remainingFiles: total - done,
        doneFiles: done,
        totalFiles: total,
        detail: failureMessage(failure),
      });
    }
    await deleteSyncSetting("runState", provider);
    await removeDeletedFromDrive(scope, checkpoints, tables?.source_images ?? null);
    await writeSyncSetting("pushCursor", provider, nextCursor);
    await writeSyncSetting("bundleVersion", provider, PUSHED_BUNDLE_VERSION);
    if (sentBundle) await rememberBundle(provider, sentBundle.deviceId, sentBundle.writtenAt);
    let revision: number | null = null;
    if (joined.uploaded > 0) {
      const seen = Math.max(readSeenRevision(await readSyncSetting("manifestSeen", provider)), revisionFloor);
      revision = await writeManifest(client, await scope.token(), scope.key, [...checkpoints.map.values()], seen);
    }
    return { pushed: joined.uploaded, skipped: joined.skipped, revision };
  }

  /** Empties the drive and uploads everything; a cut-short one resumes from its stage. */
  async function forcePush(scope: RunScope, record: ForcePushState | null): Promise<SyncRunResult> {
    const { provider, client, controller } = scope;
    const startedAt = record?.startedAt ?? new Date().toISOString();
    let revisionFloor = record?.revisionFloor ?? 0;
    // While the overwrite is unfinished the drive says so, to every other device.
    const marker = await readOverwriteMarker(client, await scope.token(), scope.key).catch(() => null);
    await writeOverwriteMarker(client, await scope.token(), scope.key, scope.device, startedAt, marker?.id ?? null);
    if (record?.stage !== "uploading") {
      // The new manifest counts on from the newest revision known, so that
      // other devices see it as news and not as an earlier one put back.
      const seen = readSeenRevision(await readSyncSetting("manifestSeen", provider));
      const onDrive = record ? null : await readManifest(client, await scope.token(), scope.key).catch(() => null);
      revisionFloor = Math.max(revisionFloor, seen, onDrive?.manifest?.revision ?? 0);
      const clearing = (cleared: number) =>
        writeSyncSetting("forcePushState", provider, JSON.stringify({ startedAt, stage: "clearing", revisionFloor, cleared }));
      await clearing(0);
      await forgetLocalSyncState(provider, client);
      registry.setPhase(provider, "clearing");
      await clearDrive(
        { client, getAccessToken: scope.token, sleep: deps.sleep, random: deps.random },
        controller,
        (progress) => registry.setPullProgress(provider, progress),
        // Each deletion waits until the host has taken note of the progress: a page
        // whose host has gone stops here instead of emptying the drive unrecorded.
        async ({ doneItems }) => clearing(doneItems),
      );
      await writeSyncSetting("forcePushState", provider, JSON.stringify({ startedAt, stage: "uploading", revisionFloor }));
    }
    const push = await pushChanges(scope, "", revisionFloor);
    // The next download starts after this device's own uploads.
    await writeSyncSetting("cursor", provider, await client.getStartCursor(await scope.token()));
    await deleteSyncSetting("ownUploads", provider);
    if (push.revision !== null) await writeSyncSetting("manifestSeen", provider, String(push.revision));
    await writeSyncSetting("lastSyncedAt", provider, new Date().toISOString());
    await removeOverwriteMarker(client, await scope.token());
    await deleteSyncSetting("forcePushState", provider);
    return { pushed: push.pushed, skipped: push.skipped, pulled: 0, pulledFiles: 0, fullPull: false };
  }

  async function runSync(provider: string, mode: SyncMode = "sync"): Promise<SyncRunResult> {
    const key = deps.getKey(provider);
    if (!key) throw new NeedsUnlockError();
    const controller = registry.begin(provider);
    const raw = deps.client(provider);
    raw.setAbortSignal?.(controller.signal);
    // A token the drive refuses is renewed once and the request made again.
    const tokens = runTokens(
      () => deps.getAccessToken(provider),
      () => (deps.renewAccessToken ?? deps.getAccessToken)(provider),
    );
    const client = renewingClient(raw, tokens);
    try {
      await tokens.current();
      const device = await deviceInfo();
      const scope: RunScope = { provider, client, key, controller, token: tokens.current, device };
      const forceRecord = parseForcePushState(await readSyncSetting("forcePushState", provider));
      if (mode === "force-push" || (mode === "sync" && forceRecord)) return await forcePush(scope, forceRecord);

      // Another device emptying the drive: nothing is fetched or sent meanwhile.
      const marker = await readOverwriteMarker(client, await scope.token(), key);
      if (marker && marker.marker.deviceId !== device.deviceId) {
        throw new OverwriteUnderwayError(marker.marker.deviceName, marker.marker.startedAt || null);
      }

      registry.setPhase(provider, "downloading");
      let manifestBefore: SyncManifest | null = null;
      const seenBefore = readSeenRevision(await readSyncSetting("manifestSeen", provider));
      let unreadable = false;
      try {
        const read = await readManifest(client, await scope.token(), key, seenBefore);
        manifestBefore = read.manifest;
        unreadable = read.unreadable === true;
      } catch {
        manifestBefore = null;
      }
      // The drive's key, checked before anything is fetched or sent: a drive set up
      // with another passphrase or mode is never written to with this one.
      if (unreadable) throw await keyMismatch(client, await scope.token(), key, device);
      const pull = await pullChanges(scope, mode === "force-pull");
      ipcCommands.regenerateMissingThumbnails().then(unwrapCommandResult).catch((error: unknown) => {
        console.error("regenerateMissingThumbnails failed", error);
      });
      const push = mode === "sync" ? await pushChanges(scope, await readPushCursor(provider)) : emptyPush;

      const seen = readSeenRevision(await readSyncSetting("manifestSeen", provider));
      const newest = Math.max(seen, manifestBefore?.revision ?? 0, push.revision ?? 0);
      if (newest > 0) await writeSyncSetting("manifestSeen", provider, String(newest));
      await writeSyncSetting("lastSyncedAt", provider, new Date().toISOString());
      return { pushed: push.pushed, skipped: push.skipped, pulled: pull.rows, pulledFiles: pull.files, fullPull: pull.fullPull };
    } catch (error) {
      if (controller.isAborted()) throw new SyncAbortedError();
      const errorClass = ownErrorClass(error) ?? classifySyncError(error);
      if (!(error instanceof InsufficientStorageError) && errorClass !== "quota_exceeded") {
        captureException(error, { source: "sync", feature: "sync.run", provider, errorClass, mode });
      }
      throw error;
    } finally {
      raw.setAbortSignal?.(null);
      registry.end(provider, controller);
    }
  }

  /** Stops a running sync and remembers when, so older unfinished work is not resumed by itself. */
  async function cancelSync(provider: string): Promise<void> {
    if (!registry.abort(provider)) return;
    try {
      await writeSyncSetting("cancelledAt", provider, new Date().toISOString());
    } catch {
      // The stop itself has happened; only the memory of it is lost.
    }
  }

  async function runPreflight(provider: string): Promise<PreflightReport> {
    return preflightFor(provider, deps.client(provider));
  }

  async function checkRemoteNews(provider: string): Promise<RemoteNews> {
    const key = deps.getKey(provider);
    if (!key) throw new NeedsUnlockError();
    const client = deps.client(provider);
    const seenRevision = readSeenRevision(await readSyncSetting("manifestSeen", provider));
    const [manifest, marker, thisDevice] = await Promise.all([
      deps
        .getAccessToken(provider)
        .then((token) => readManifest(client, token, key, seenRevision))
        .then((read) => read.manifest)
        .catch(() => null),
      deps
        .getAccessToken(provider)
        .then((token) => readOverwriteMarker(client, token, key))
        .catch(() => null),
      deviceInfo(),
    ]);
    return {
      manifest,
      seenRevision,
      hasNewFromOtherDevice: manifestHasNews(manifest, seenRevision, thisDevice.deviceId),
      thisDevice,
      overwriteBy: marker && marker.marker.deviceId !== thisDevice.deviceId ? marker.marker.deviceName : null,
    };
  }

  return { runSync, cancelSync, runPreflight, checkRemoteNews };
}

/** This device's sync state for a provider, dropped before a forced upload and on disconnect. */
export async function forgetLocalSyncState(provider: string, client: SyncDriveClient | null): Promise<void> {
  unwrapCommandResult(await ipcCommands.deleteSyncRecordsForProvider(provider));
  for (const name of ["pushCursor", "bundleVersion", "cursor", "lastSyncedAt", "runState", "pullState", "manifestSeen", "deviceSeen", "ownUploads", "driveDeletions"] as const) {
    await deleteSyncSetting(name, provider);
  }
  client?.forget?.();
}

export const syncEngine = createSyncEngine({
  client: getDriveClient,
  getAccessToken,
  renewAccessToken,
  getKey: getSyncKey,
  registry: syncRunRegistry,
});

export const runSync = (provider: string, mode: SyncMode = "sync") => syncEngine.runSync(provider, mode);
export const cancelSync = (provider: string) => syncEngine.cancelSync(provider);
export const runPreflight = (provider: string) => syncEngine.runPreflight(provider);
export const checkRemoteNews = (provider: string) => syncEngine.checkRemoteNews(provider);

export const syncRunMutationKey = (provider: string) => ["sync", "run", provider] as const;

/** Every view of library data a run may have changed. */
export const SYNC_REFRESHED_ROOTS = [
  "personas",
  "persona-source-image-mappings",
  "prompt-chunks",
  "prompt-templates",
  "template-folders",
  "tag-translation-status",
] as const;

export async function invalidateAfterSync(client: QueryClient): Promise<void> {
  await Promise.all([
    ...SYNC_REFRESHED_ROOTS.map((root) => client.invalidateQueries({ queryKey: [root] })),
    invalidateLibraryImages(client),
  ]);
}

/** The sync views: quota, unfinished work, the remote manifest; the last-sync time after a success. */
export async function invalidateSyncViews(client: QueryClient, provider: string, succeeded: boolean): Promise<void> {
  const keys: string[][] = [
    ["sync", "quota", provider],
    ["sync", "unfinished", provider],
    ["sync", "news", provider],
  ];
  if (succeeded) keys.push(["sync", "last-synced", provider]);
  await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
}

/** The run as a mutation under ["sync", "run", provider], shared by every starter. */
export function useSyncRun(provider: string) {
  const client = useQueryClient();
  return useMutation({
    mutationKey: syncRunMutationKey(provider),
    mutationFn: (mode: SyncMode = "sync") => runSync(provider, mode),
    onSettled: (result, error) => {
      if (error || (result && (result.pulled > 0 || result.pulledFiles > 0))) {
        void invalidateAfterSync(client);
        reloadTranslations();
      }
      void invalidateSyncViews(client, provider, !error);
    },
  });
}
