// What the pre-flight finds before an upload. It stands apart from the
// pre-flight itself because the failure that carries it (not enough room on
// the drive) sits below the code that builds it.

import type { StorageQuota } from "./drives";

export type PreflightStatus = "nothing_to_sync" | "quota_unknown" | "insufficient_storage" | "ready";

export interface PreflightReport {
  status: PreflightStatus;
  totalBytes: number;
  totalFileCount: number;
  pendingBytes: number;
  pendingFileCount: number;
  missingFileCount: number;
  quota: StorageQuota | null;
  quotaIssue: "lookup_failed" | "no_limit" | null;
  driveFreeBytes: number | null;
  shortfallBytes: number;
  estimatedSeconds: number;
  estimateIsRough: boolean;
}
