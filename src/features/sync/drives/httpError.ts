// A drive answer that was not a success. The transfer pools classify it by
// status, reason and the server's wish for a pause.

import type { StorageQuota } from "./types";

export class SyncHttpError extends Error {
  readonly status: number;
  readonly reason: string | null;
  readonly retryAfterSeconds: number | null;

  constructor(operation: string, status: number, reason: string | null, retryAfterSeconds: number | null) {
    super(`${operation} failed: ${status}`);
    this.name = "SyncHttpError";
    this.status = status;
    this.reason = reason;
    this.retryAfterSeconds = retryAfterSeconds;
  }
}

/**
 * Seconds to wait from a "retry-after" header: a count of seconds as given,
 * or an HTTP date counted from now (never negative); null when unreadable.
 */
export function parseRetryAfter(value: string | null, now: number = Date.now()): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (text === "") return null;
  if (/^\d+(\.\d+)?$/.test(text)) return Number(text);
  if (/^-/.test(text)) return null;
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.round((at - now) / 1000));
}

/** The `reason` of the first entry of `error.errors` in a JSON error body. */
export function errorReasonOf(body: string): string | null {
  try {
    const parsed = JSON.parse(body) as unknown;
    if (!parsed || typeof parsed !== "object") return null;
    const error = (parsed as { error?: unknown }).error;
    if (!error || typeof error !== "object") return null;
    const errors = (error as { errors?: unknown }).errors;
    if (!Array.isArray(errors) || errors.length === 0) return null;
    const first = errors[0] as unknown;
    if (!first || typeof first !== "object") return null;
    const reason = (first as { reason?: unknown }).reason;
    return typeof reason === "string" ? reason : null;
  } catch {
    return null;
  }
}

/** Builds the error of a failed answer, reading its body for the reason. */
export async function httpErrorFrom(operation: string, response: Response): Promise<SyncHttpError> {
  let body = "";
  try {
    body = await response.text();
  } catch {
    // An unreadable body only loses the reason.
  }
  return new SyncHttpError(
    operation,
    response.status,
    errorReasonOf(body),
    parseRetryAfter(response.headers.get("retry-after")),
  );
}

function figure(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string") {
    if (value.trim() === "") return null;
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

/**
 * Quota figures as both drives report them (numbers or numeric text). A
 * missing, negative or zero limit means the drive states none.
 */
export function normalizeQuota(limit: unknown, used: unknown, remaining?: unknown): StorageQuota {
  const rawLimit = figure(limit);
  const limitBytes = rawLimit !== null && rawLimit > 0 ? rawLimit : null;
  const usedBytes = figure(used) ?? 0;
  const stated = figure(remaining);
  let freeBytes: number | null;
  if (stated !== null) freeBytes = stated;
  else if (limitBytes !== null) freeBytes = Math.max(0, limitBytes - usedBytes);
  else freeBytes = null;
  return { limitBytes, usedBytes, freeBytes };
}
