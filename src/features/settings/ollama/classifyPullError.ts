// Turns a failed model download into a message the user can act on.

export interface PullErrorTexts {
  diskSpace: string;
  modelNotFound: string;
  connectionLost: string;
}

const DISK_PATTERNS = ["no space left", "not enough space", "insufficient space", "disk space", "enospc"];
const CONNECTION_PATTERNS = [
  "failed to fetch",
  "networkerror",
  "network error",
  "econnrefused",
  "timed out",
  "timeout",
  "connection",
];

export function classifyPullError(failure: unknown, texts: PullErrorTexts): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  const lower = message.toLowerCase();
  if (DISK_PATTERNS.some((pattern) => lower.includes(pattern))) return texts.diskSpace;
  if (lower.includes("file does not exist") || (lower.includes("manifest") && lower.includes("not found"))) {
    return texts.modelNotFound;
  }
  if (CONNECTION_PATTERNS.some((pattern) => lower.includes(pattern))) return texts.connectionLost;
  return message;
}
