// One queue per vision provider: it keeps the number of calls at once and the
// spacing between their starts within what the service tolerates, retries
// the failures that pass by themselves, and lets the user cancel.

import { CancelledError, classifyRetryable, retryBackoff, type RetryClass } from "./retry";

export interface QueueProfile {
  /** Calls running at once. */
  concurrency: number;
  /** Least time between two starts. */
  minIntervalMs: number;
  /** Local servers that do not answer will not start answering on a retry. */
  retryNetworkErrors: boolean;
}

export interface RetryNotice {
  retry: number;
  delayMs: number;
  reason: RetryClass;
}

export interface RunHooks {
  /** The source-image id the job works for; cancelling uses it. */
  key: string;
  onRetry?: (notice: RetryNotice) => void;
}

export interface RunQueueOptions {
  onIdle?: () => void;
  onBusy?: () => void;
  random?: () => number;
  maxRetries?: number;
}

interface QueuedJob {
  run: (signal: AbortSignal) => Promise<unknown>;
  hooks: RunHooks;
  controller: AbortController;
  retries: number;
  notBefore: number;
  settled: boolean;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export class ProviderRunQueue {
  private profile: QueueProfile;
  private readonly options: RunQueueOptions;
  private readonly waiting: QueuedJob[] = [];
  private readonly running = new Set<QueuedJob>();
  private lastStart = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(profile: QueueProfile, options: RunQueueOptions = {}) {
    this.profile = { ...profile };
    this.options = options;
  }

  get inFlight(): number {
    return this.running.size;
  }

  get queued(): number {
    return this.waiting.length;
  }

  setProfile(profile: QueueProfile): void {
    this.profile = { ...profile };
    this.pump();
  }

  run<T>(job: (signal: AbortSignal) => Promise<T>, hooks: RunHooks): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (this.running.size === 0 && this.waiting.length === 0) this.options.onBusy?.();
      this.waiting.push({
        run: job,
        hooks,
        controller: new AbortController(),
        retries: 0,
        notBefore: 0,
        settled: false,
        resolve: resolve as (value: unknown) => void,
        reject,
      });
      this.pump();
    });
  }

  /** Cancels the jobs of one key; true when there was any. */
  cancel(key: string): boolean {
    return this.cancelWhere((job) => job.hooks.key === key) > 0;
  }

  /** Cancels every job; answers how many there were. */
  cancelAll(): number {
    return this.cancelWhere(() => true);
  }

  private cancelWhere(matches: (job: QueuedJob) => boolean): number {
    let count = 0;
    for (let i = this.waiting.length - 1; i >= 0; i--) {
      const job = this.waiting[i]!;
      if (!matches(job)) continue;
      this.waiting.splice(i, 1);
      this.abort(job);
      count++;
    }
    for (const job of [...this.running]) {
      if (!matches(job)) continue;
      // A running call may take a while to notice the signal; its slot is free now.
      this.running.delete(job);
      this.abort(job);
      count++;
    }
    if (count > 0) this.afterSettle();
    return count;
  }

  private abort(job: QueuedJob) {
    job.settled = true;
    job.controller.abort();
    job.reject(new CancelledError());
  }

  private pump() {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    while (this.running.size < this.profile.concurrency && this.waiting.length > 0) {
      const head = this.waiting[0]!;
      const startAt = Math.max(head.notBefore, this.lastStart + this.profile.minIntervalMs);
      const now = Date.now();
      if (startAt > now) {
        this.timer = setTimeout(() => {
          this.timer = null;
          this.pump();
        }, startAt - now);
        return;
      }
      this.waiting.shift();
      this.lastStart = now;
      this.start(head);
    }
  }

  private start(job: QueuedJob) {
    this.running.add(job);
    let promise: Promise<unknown>;
    try {
      promise = Promise.resolve(job.run(job.controller.signal));
    } catch (error) {
      promise = Promise.reject(error);
    }
    promise.then(
      (value) => {
        if (job.settled) return;
        this.running.delete(job);
        job.settled = true;
        job.resolve(value);
        this.afterSettle();
      },
      (error: unknown) => {
        if (job.settled) return;
        this.running.delete(job);
        const reason = classifyRetryable(error);
        const maxRetries = this.options.maxRetries ?? 3;
        const retryable =
          reason !== null &&
          !(reason === "network" && !this.profile.retryNetworkErrors) &&
          job.retries < maxRetries;
        if (!retryable) {
          job.settled = true;
          job.reject(error);
          this.afterSettle();
          return;
        }
        const delayMs = retryBackoff(job.retries, error, this.options.random);
        job.retries += 1;
        job.notBefore = Date.now() + delayMs;
        this.waiting.unshift(job);
        job.hooks.onRetry?.({ retry: job.retries, delayMs, reason });
        this.afterSettle();
      },
    );
  }

  private afterSettle() {
    this.pump();
    if (this.running.size === 0 && this.waiting.length === 0) this.options.onIdle?.();
  }
}
