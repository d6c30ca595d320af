// Retries with exponential back-off and jitter, honouring the server's
// "retry-after" hint up to the cap.

import { asHttpFailure, classifySyncError, isRetryableClass, type SyncErrorClass } from "./errorClass";

export interface RetrySettings {
  maxRetries: number;
  baseDelayMs: number;
  maxDelayMs: number;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  shouldStop?: () => boolean;
  onRetry?: (info: { attempt: number; delayMs: number; error: unknown; errorClass: SyncErrorClass }) => void;
}

export const DEFAULT_RETRY: Omit<RetrySettings, "sleep" | "random"> = {
  maxRetries: 5,
  baseDelayMs: 1000,
  maxDelayMs: 60_000,
};

export function retryDelayMs(error: unknown, attempt: number, settings: Pick<RetrySettings, "baseDelayMs" | "maxDelayMs">, random: number): number {
  const hint = asHttpFailure(error)?.retryAfterSeconds;
  if (hint !== null && hint !== undefined) return Math.min(settings.maxDelayMs, Math.ceil(hint * 1000));
  const ceiling = Math.min(settings.maxDelayMs, settings.baseDelayMs * 2 ** attempt);
  return Math.round(ceiling * (0.5 + 0.5 * random));
}

export async function withRetry<T>(operation: () => Promise<T>, settings: RetrySettings): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      const errorClass = classifySyncError(error);
      if (!isRetryableClass(errorClass) || attempt >= settings.maxRetries) throw error;
      const delayMs = retryDelayMs(error, attempt, settings, settings.random());
      settings.onRetry?.({ attempt, delayMs, error, errorClass });
      await settings.sleep(delayMs);
      if (settings.shouldStop?.()) throw error;
    }
  }
}
