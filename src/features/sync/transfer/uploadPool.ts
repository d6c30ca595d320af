// Uploads a list of objects three at a time. A file whose plain bytes hash
// like its checkpoint is already on the drive and is skipped; every upload
// writes its checkpoint at once, so a stopped run carries on where it ended.

import { sha256Hex } from "../crypto";
import { CheckpointWriteError, messageOf } from "../errors";
import type { SyncRunController } from "./controller";
import { classifySyncError, isRetryableClass, type SyncErrorClass } from "./errorClass";
import { withRetry } from "./retry";
import type { UploadSample } from "./throughput";
import { ENVELOPE_OVERHEAD, type TransferContext } from "./types";

export interface UploadItem {
  path: string;
  kind: "row" | "file";
  sizeBytes: number;
  mtimeSecs: number | null;
  load: () => Promise<Uint8Array>;
}

export type UploadState = "running" | "pausing" | "paused" | "finished" | "failed";

export interface UploadNotice {
  kind: "waiting";
  seconds: number;
  errorClass: SyncErrorClass;
}

export interface UploadProgress {
  state: UploadState;
  totalFiles: number;
  doneFiles: number;
  uploadedFiles: number;
  skippedFiles: number;
  failedFiles: number;
  totalBytes: number;
  doneBytes: number;
  percent: number;
  notice: UploadNotice | null;
}

export interface UploadFailure {
  path: string;
  error: unknown;
  errorClass: SyncErrorClass;
}

export interface UploadResult {
  outcome: "completed" | "failed" | "aborted";
  uploadedFiles: number;
  skippedFiles: number;
  failures: UploadFailure[];
  fatal: UploadFailure | null;
  notStarted: number;
  uploadedBytes: number;
  samples: UploadSample[];
  activeSeconds: number;
}

export interface UploadPoolSettings {
  concurrency: number;
  maxRetries: number;
  baseDelayMs: number;
  maxDelayMs: number;
  maxConsecutiveFailures: number;
}

export const UPLOAD_POOL_DEFAULTS: UploadPoolSettings = {
  concurrency: 3,
  maxRetries: 5,
  baseDelayMs: 1000,
  maxDelayMs: 60_000,
  maxConsecutiveFailures: 3,
};

export async function runUploadPool(
  items: readonly UploadItem[],
  context: TransferContext,
  controller: SyncRunController,
  onProgress: (progress: UploadProgress) => void = () => {},
  overrides: Partial<UploadPoolSettings> = {},
): Promise<UploadResult> {
  const settings = { ...UPLOAD_POOL_DEFAULTS, ...overrides };
  const now = context.now ?? (() => Date.now());
  const sleep = context.sleep ?? ((ms: number) => controller.sleep(ms));
  const random = context.random ?? Math.random;

  const totalBytes = items.reduce((sum, item) => sum + Math.max(0, item.sizeBytes) + ENVELOPE_OVERHEAD, 0);
  let next = 0;
  let active = 0;
  let ended = false;
  let uploadedFiles = 0;
  let skippedFiles = 0;
  let uploadedBytes = 0;
  let doneBytes = 0;
  let consecutiveFailures = 0;
  let notice: UploadNotice | null = null;
  let fatal: UploadFailure | null = null;
  const failures: UploadFailure[] = [];
  const samples: UploadSample[] = [];

  // Time spent paused with nothing in flight does not count as transfer time.
  const startedAt = now();
  let idleSince: number | null = null;
  let idleMs = 0;
  const tickIdleClock = () => {
    const idle = !ended && controller.isPaused() && active === 0;
    if (idle && idleSince === null) idleSince = now();
    if (!idle && idleSince !== null) {
      idleMs += now() - idleSince;
      idleSince = null;
    }
  };

  const progress = (): UploadProgress => {
    const doneFiles = uploadedFiles + skippedFiles;
    let percent: number;
    if (totalBytes > 0) percent = Math.min(100, (doneBytes / totalBytes) * 100);
    else if (items.length > 0) percent = (doneFiles / items.length) * 100;
    else percent = 100;
    let state: UploadState;
    if (ended) state = fatal || failures.length > 0 ? "failed" : "finished";
    else if (controller.isPaused()) state = active > 0 ? "pausing" : "paused";
    else state = "running";
    return {
      state,
      totalFiles: items.length,
      doneFiles,
      uploadedFiles,
      skippedFiles,
      failedFiles: failures.length,
      totalBytes,
      doneBytes,
      percent,
      notice,
    };
  };
  const report = () => {
    tickIdleClock();
    onProgress(progress());
  };
  const unsubscribe = controller.onChange(report);

  const stopped = () => fatal !== null || controller.isAborted();

  const writeCheckpoint = async (record: Parameters<TransferContext["checkpoints"]["write"]>[0]) => {
    try {
      await context.checkpoints.write(record);
    } catch (error) {
      throw new CheckpointWriteError(error);
    }
  };

  const processItem = async (item: UploadItem) => {
    const plain = await item.load();
    const hash = await sha256Hex(plain);
    const checkpoint = context.checkpoints.map.get(item.path);
    if (checkpoint && checkpoint.contentSha256 === hash && checkpoint.remoteId) {
      if (checkpoint.sizeBytes !== plain.length || checkpoint.localMtimeSecs !== item.mtimeSecs) {
        await writeCheckpoint({ ...checkpoint, sizeBytes: plain.length, localMtimeSecs: item.mtimeSecs });
      }
      skippedFiles += 1;
      doneBytes += Math.max(0, item.sizeBytes) + ENVELOPE_OVERHEAD;
      return;
    }
    const sealed = await context.encrypt(plain);
    let attemptStartedAt = now();
    const remoteId = await withRetry(
      async () => {
        attemptStartedAt = now();
        const token = await context.getAccessToken();
        return context.client.uploadBlob(token, item.path, sealed, checkpoint?.remoteId ?? null);
      },
      {
        maxRetries: settings.maxRetries,
        baseDelayMs: settings.baseDelayMs,
        maxDelayMs: settings.maxDelayMs,
        sleep,
        random,
        shouldStop: stopped,
        onRetry: ({ delayMs, errorClass }) => {
          notice = { kind: "waiting", seconds: Math.ceil(delayMs / 1000), errorClass };
          report();
        },
      },
    );
    samples.push({ bytes: sealed.length, seconds: (now() - attemptStartedAt) / 1000 });
    await writeCheckpoint({
      path: item.path,
      sizeBytes: plain.length,
      contentSha256: hash,
      localMtimeSecs: item.mtimeSecs,
      remoteId,
    });
    uploadedFiles += 1;
    uploadedBytes += sealed.length;
    doneBytes += Math.max(0, item.sizeBytes) + ENVELOPE_OVERHEAD;
  };

  const recordFailure = (item: UploadItem, error: unknown) => {
    if (error instanceof CheckpointWriteError) {
      fatal = { path: item.path, error, errorClass: "fatal" };
      return;
    }
    const errorClass = classifySyncError(error);
    const failure = { path: item.path, error, errorClass };
    failures.push(failure);
    if (errorClass === "quota_exceeded" || errorClass === "auth") {
      fatal ??= failure;
    } else if (isRetryableClass(errorClass)) {
      consecutiveFailures += 1;
      if (consecutiveFailures >= settings.maxConsecutiveFailures) fatal ??= failure;
    }
  };

  const worker = async () => {
    for (;;) {
      if (stopped()) return;
      if ((await controller.gate()) === "aborted") return;
      if (stopped()) return;
      if (next >= items.length) return;
      const item = items[next]!;
      next += 1;
      active += 1;
      report();
      try {
        await processItem(item);
        consecutiveFailures = 0;
      } catch (error) {
        recordFailure(item, error);
      } finally {
        active -= 1;
        notice = null;
        report();
      }
    }
  };

  const workers = Math.max(1, Math.min(settings.concurrency, items.length));
  try {
    await Promise.all(Array.from({ length: workers }, worker));
  } finally {
    tickIdleClock();
    ended = true;
    if (idleSince !== null) idleMs += now() - idleSince;
    unsubscribe();
  }
  onProgress(progress());

  const outcome = controller.isAborted() ? "aborted" : fatal || failures.length > 0 ? "failed" : "completed";
  return {
    outcome,
    uploadedFiles,
    skippedFiles,
    failures,
    fatal,
    notStarted: items.length - next,
    uploadedBytes,
    samples,
    activeSeconds: Math.max(0, now() - startedAt - idleMs) / 1000,
  };
}

export function failureMessage(failure: UploadFailure | null): string {
  return failure ? messageOf(failure.error) : "unknown error";
}
