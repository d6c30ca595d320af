// Every failure of a transfer falls into one of five classes; the class
// decides whether it is retried and what the page tells the user.

export type SyncErrorClass = "rate_limited" | "quota_exceeded" | "auth" | "transient" | "fatal";

const RATE_LIMIT_REASONS = new Set(["rateLimitExceeded", "userRateLimitExceeded", "sharingRateLimitExceeded"]);

interface HttpFailure {
  status: number;
  reason: string | null;
  retryAfterSeconds: number | null;
}

/** A failed drive answer, told apart by its name so that the class needs no import of the client. */
export function asHttpFailure(error: unknown): HttpFailure | null {
  if (!(error instanceof Error) || error.name !== "SyncHttpError") return null;
  const candidate = error as Error & Partial<HttpFailure>;
  if (typeof candidate.status !== "number") return null;
  return {
    status: candidate.status,
    reason: typeof candidate.reason === "string" ? candidate.reason : null,
    retryAfterSeconds:
      typeof candidate.retryAfterSeconds === "number" && Number.isFinite(candidate.retryAfterSeconds)
        ? candidate.retryAfterSeconds
        : null,
  };
}

/** A fetch that never reached the server rejects with a TypeError. */
function isNetworkFailure(error: unknown): boolean {
  return error instanceof TypeError;
}

export function classifySyncError(error: unknown): SyncErrorClass {
  // A sign-in refused again after its token was renewed.
  if (error instanceof Error && error.name === "SignInRefusedError") return "auth";
  const http = asHttpFailure(error);
  if (http) {
    const { status, reason } = http;
    if (status === 429 || (status === 403 && reason !== null && RATE_LIMIT_REASONS.has(reason))) return "rate_limited";
    if (status === 507 || (status === 403 && reason === "storageQuotaExceeded")) return "quota_exceeded";
    if (status === 401) return "auth";
    if (status === 408 || status >= 500) return "transient";
    return "fatal";
  }
  if (isNetworkFailure(error)) return "transient";
  return "fatal";
}

export function isRetryableClass(errorClass: SyncErrorClass): boolean {
  return errorClass === "rate_limited" || errorClass === "transient";
}
