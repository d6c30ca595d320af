// Which failed model calls are worth another try, and how long to wait first.

export type RetryClass = "rate_limited" | "unavailable" | "network";

export const CANCELLED_MESSAGE = "The operation was cancelled.";

/** What every cancelled analysis rejects with; told apart by its name. */
export class CancelledError extends Error {
  constructor() {
    super(CANCELLED_MESSAGE);
    this.name = "AbortError";
  }
}

export function isAbortError(error: unknown): boolean {
  return !!error && typeof error === "object" && (error as { name?: unknown }).name === "AbortError";
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return typeof error === "string" ? error : "";
}

export function statusCodeOf(error: unknown): number | null {
  if (!error || typeof error !== "object") return null;
  const code = (error as { statusCode?: unknown }).statusCode;
  return typeof code === "number" ? code : null;
}

export function responseBodyOf(error: unknown): string {
  if (!error || typeof error !== "object") return "";
  const body = (error as { responseBody?: unknown }).responseBody;
  return typeof body === "string" ? body : "";
}

/** The failure's message followed by the service's answer body, for pattern checks. */
export function messageAndBody(error: unknown): string {
  return `${messageOf(error)}\n${responseBodyOf(error)}`;
}

const CANCELLED_TEXT = /\b(fetch|request|operation) (is|was) (aborted|cancell?ed)\b/i;
const PER_DAY = /PerDay/i;

export function classifyRetryable(error: unknown): RetryClass | null {
  const message = messageOf(error);
  if (isAbortError(error) || CANCELLED_TEXT.test(message)) return null;
  const status = statusCodeOf(error);
  if (status !== null) {
    // A daily quota will not come back within any back-off worth waiting for.
    if (status === 429) return PER_DAY.test(messageAndBody(error)) ? null : "rate_limited";
    if (status === 503 || status === 529) return "unavailable";
    return null;
  }
  if (error instanceof TypeError) return "network";
  if (message.startsWith("Cannot connect to API")) return "network";
  if (/\b429\b|too many requests/i.test(message)) return PER_DAY.test(messageAndBody(error)) ? null : "rate_limited";
  if (/\b503\b|service unavailable/i.test(message)) return "unavailable";
  return null;
}

function headerOf(error: unknown, name: string): string | null {
  if (!error || typeof error !== "object") return null;
  const headers = (error as { responseHeaders?: unknown }).responseHeaders;
  if (!headers || typeof headers !== "object") return null;
  for (const [key, value] of Object.entries(headers as Record<string, unknown>)) {
    if (key.toLowerCase() === name && typeof value === "string") return value;
  }
  return null;
}

const RETRY_DELAY_MEMBER = /"retryDelay"\s*:\s*"(\d+(?:\.\d+)?)s"/;

/** The wait the service asked for, in milliseconds, or null when it named none. */
export function retryAfterFromError(error: unknown, now: number = Date.now()): number | null {
  const ms = headerOf(error, "retry-after-ms");
  if (ms !== null && ms.trim() !== "") {
    const value = Number(ms);
    if (Number.isFinite(value) && value >= 0) return value;
  }
  const after = headerOf(error, "retry-after");
  if (after !== null && after.trim() !== "") {
    const seconds = Number(after);
    if (Number.isFinite(seconds) && seconds >= 0) return seconds * 1000;
    const date = Date.parse(after);
    if (!Number.isNaN(date)) return Math.max(0, date - now);
  }
  const match = RETRY_DELAY_MEMBER.exec(responseBodyOf(error));
  if (match) return Number(match[1]) * 1000;
  return null;
}

const MAX_BACKOFF_MS = 60_000;

/** Milliseconds to wait before the next try: the service's wish, or about 3 s, 6 s, 12 s with jitter. */
export function retryBackoff(retries: number, error: unknown, random: () => number = Math.random): number {
  const given = retryAfterFromError(error);
  if (given !== null) return Math.min(MAX_BACKOFF_MS, Math.ceil(given));
  return Math.min(MAX_BACKOFF_MS, Math.round(3000 * 2 ** retries * (0.8 + 0.4 * random())));
}
