// Before an upload: how much would go up, whether the drive has room for it,
// and about how long it would take.

import { ipcCommands, type SyncScope } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import type { StorageQuota } from "./drives";
import { readSyncSetting, PUSHED_BUNDLE_VERSION } from "./syncState";
import { DEFAULT_THROUGHPUT, estimateSeconds, parseStoredThroughput, type SyncThroughput } from "./transfer/throughput";
import type { PreflightReport } from "./preflightReport";

/** Originals travel, thumbnails are remade on each device. */
export const SYNC_SCOPE: SyncScope = { includeOriginals: true, includeThumbnails: false };

/** The cursor a "sync" pushes from: empty (every row) unless the last push wrote this build's bundle. */
export async function readPushCursor(provider: string): Promise<string> {
  const [version, cursor] = await Promise.all([
    readSyncSetting("bundleVersion", provider),
    readSyncSetting("pushCursor", provider),
  ]);
  if (version !== PUSHED_BUNDLE_VERSION) return "";
  return cursor ?? "";
}

export async function readThroughput(provider: string): Promise<SyncThroughput> {
  try {
    return parseStoredThroughput(await readSyncSetting("perf", provider)) ?? DEFAULT_THROUGHPUT;
  } catch {
    return DEFAULT_THROUGHPUT;
  }
}

export interface PreflightSources {
  getStorageQuota: () => Promise<StorageQuota>;
}

export async function buildPreflight(provider: string, sources: PreflightSources): Promise<PreflightReport> {
  const pushSince = await readPushCursor(provider);
  const [summary, quota, throughput] = await Promise.all([
    ipcCommands.getSyncLocalSummary(provider, pushSince, SYNC_SCOPE).then(unwrapCommandResult),
    sources.getStorageQuota().catch(() => null),
    readThroughput(provider),
  ]);
  const report: PreflightReport = {
    status: "ready",
    totalBytes: summary.totalBytes,
    totalFileCount: summary.totalFileCount,
    pendingBytes: summary.pendingBytes,
    pendingFileCount: summary.pendingFileCount,
    missingFileCount: summary.missingFileCount,
    quota,
    quotaIssue: null,
    driveFreeBytes: quota?.freeBytes ?? null,
    shortfallBytes: 0,
    estimatedSeconds: estimateSeconds(summary.pendingFileCount, summary.pendingBytes, throughput),
    estimateIsRough: !throughput.measured,
  };
  if (summary.pendingFileCount === 0) report.status = "nothing_to_sync";
  else if (!quota) {
    report.status = "quota_unknown";
    report.quotaIssue = "lookup_failed";
  } else if (quota.freeBytes === null) {
    report.status = "quota_unknown";
    report.quotaIssue = "no_limit";
  } else if (summary.pendingBytes > quota.freeBytes) {
    report.status = "insufficient_storage";
    report.shortfallBytes = summary.pendingBytes - quota.freeBytes;
  }
  return report;
}
