// Walking a cloud provider's ordered model list: a model that is overloaded,
// out of quota, retired or too slow is set aside and the next one is tried,
// so that one bad model does not stop the analysis.

import {
  CancelledError,
  classifyRetryable,
  isAbortError,
  messageAndBody,
  retryAfterFromError,
  statusCodeOf,
} from "./retry";
import { markAllModelsBusy } from "../connectionErrors";

/** Models not to try first again in this page's life (time-outs, zero quota, not found). */
export const exhaustedModels = new Set<string>();
/** Models not to try first before the given time (milliseconds since the epoch). */
export const restingUntil = new Map<string, number>();

const DAY_MS = 24 * 60 * 60 * 1000;
const REST_MS = 5 * 60 * 1000;
const ZERO_QUOTA = /\blimit:\s*0\b/;
const PER_DAY = /PerDay/i;
const OTHER_MODEL = /\bmodel:\s*(gemini-[a-z0-9.-]+)/i;
const GONE = /\bnot found\b|not supported|no longer available|is not available/i;
const SUGGESTED = /\buse\s+models\/([a-zA-Z0-9.-]+)/i;
const LEGACY_GEMINI = /^gemini-[0-2](?:\.\d+)*-/i;

export interface FallbackOptions {
  timeoutMs?: number;
  /** A network failure after this long means the service stalled rather than blinked. */
  idleLimitMs?: number;
  cancelSignal?: AbortSignal;
}

export type FallbackAttempt<T> = (modelId: string, timeoutSignal: AbortSignal) => Promise<T>;

/** The models a failed run tried, for error reports. */
export function modelsTriedOf(error: unknown): string[] {
  if (!error || typeof error !== "object") return [];
  const tried = (error as { modelsTried?: unknown }).modelsTried;
  return Array.isArray(tried) ? tried.filter((id): id is string => typeof id === "string") : [];
}

export function attachModelsTried<E>(error: E, models: readonly string[]): E {
  if (error && typeof error === "object") {
    try {
      (error as { modelsTried?: string[] }).modelsTried = [...models];
    } catch {
      // A frozen error keeps its own fields; the report just lacks the list.
    }
  }
  return error;
}

class TimeoutError extends Error {
  constructor(ms: number) {
    super(`The model did not answer within ${Math.round(ms / 1000)} s.`);
    this.name = "TimeoutError";
  }
}

/** Settles with the attempt, or rejects as soon as one of the signals fires. */
function raceSignals<T>(work: Promise<T>, timeout: AbortSignal, cancel?: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onTimeout = () => reject(timeout.reason);
    const onCancel = () => reject(new CancelledError());
    const cleanup = () => {
      timeout.removeEventListener("abort", onTimeout);
      cancel?.removeEventListener("abort", onCancel);
    };
    timeout.addEventListener("abort", onTimeout, { once: true });
    cancel?.addEventListener("abort", onCancel, { once: true });
    work.then(
      (value) => {
        cleanup();
        resolve(value);
      },
      (error: unknown) => {
        cleanup();
        reject(error);
      },
    );
  });
}

export async function runWithModelFallback<T>(
  modelIds: readonly string[],
  attempt: FallbackAttempt<T>,
  options: FallbackOptions = {},
): Promise<T> {
  const timeoutMs = options.timeoutMs ?? 120_000;
  const idleLimitMs = options.idleLimitMs ?? 55_000;
  const cancel = options.cancelSignal;
  const now = Date.now();
  const fresh = modelIds.filter((id) => !exhaustedModels.has(id) && (restingUntil.get(id) ?? 0) <= now);
  // When every model is set aside, trying them all again beats giving up.
  const order = fresh.length > 0 ? [...fresh] : [...modelIds];
  const tried = new Set<string>();
  const triedList: string[] = [];
  let lastError: unknown = null;
  let allUnavailable = true;

  const rest = (id: string, ms: number) => restingUntil.set(id, Date.now() + ms);
  const untriedLeft = () => order.some((id) => !tried.has(id));

  while (order.length > 0) {
    const modelId = order.shift()!;
    if (tried.has(modelId)) continue;
    if (cancel?.aborted) throw attachModelsTried(new CancelledError(), triedList);
    tried.add(modelId);
    triedList.push(modelId);

    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(new TimeoutError(timeoutMs)), timeoutMs);
    const began = Date.now();
    try {
      return await raceSignals(attempt(modelId, timeout.signal), timeout.signal, cancel);
    } catch (error) {
      lastError = error;
      if (cancel?.aborted) throw attachModelsTried(new CancelledError(), triedList);
      if (timeout.signal.aborted) {
        exhaustedModels.add(modelId);
        allUnavailable = false;
        continue;
      }
      if (isAbortError(error)) throw attachModelsTried(error, triedList);
      const text = messageAndBody(error);
      if (ZERO_QUOTA.test(text)) {
        exhaustedModels.add(modelId);
        allUnavailable = false;
        continue;
      }
      if (PER_DAY.test(text)) {
        const wait = Math.min(retryAfterFromError(error) ?? DAY_MS, DAY_MS);
        rest(modelId, wait);
        const other = OTHER_MODEL.exec(text)?.[1];
        if (other && other !== modelId) {
          rest(other, wait);
          tried.add(other);
        }
        allUnavailable = false;
        continue;
      }
      const retryClass = classifyRetryable(error);
      if (retryClass === "network" && Date.now() - began >= idleLimitMs && untriedLeft()) {
        rest(modelId, REST_MS);
        allUnavailable = false;
        continue;
      }
      if (retryClass === "unavailable") {
        rest(modelId, REST_MS);
        continue;
      }
      // A short blip or a rate limit: the run queue retries the whole run later.
      if (retryClass !== null) throw attachModelsTried(error, triedList);
      allUnavailable = false;
      if (statusCodeOf(error) === 404 || GONE.test(text)) exhaustedModels.add(modelId);
      const suggested = SUGGESTED.exec(text)?.[1];
      if (suggested && !tried.has(suggested) && !LEGACY_GEMINI.test(suggested)) order.unshift(suggested);
    } finally {
      clearTimeout(timer);
    }
  }

  if (lastError === null) throw new Error("No model is set for this provider. Choose one in Settings first.");
  if (allUnavailable && triedList.length > 0 && typeof lastError === "object") markAllModelsBusy(lastError as object);
  throw attachModelsTried(lastError, triedList);
}
