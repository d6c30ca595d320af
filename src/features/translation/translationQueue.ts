// The background queue that walks the library's untranslated tags in batches
// through the configured translation model, pausing while an image analysis
// runs and backing off from tags and calls that fail.

export type BackgroundTranslationStatus =
  | "idle"
  | "paused_by_user"
  | "paused_by_vision"
  | "running"
  | "waiting_retry"
  | "completed";

export interface BackgroundTranslationState {
  status: BackgroundTranslationStatus;
  completedCount: number;
  pendingCount: number;
  failedCount: number;
  progressPercent: number;
  currentBatch: string[];
  lastBatch: { seq: number; sample: { tagKey: string; translated: string }[] } | null;
  /** The last pass stopped on a failure (the model did not answer), not on finished work. */
  stalled: boolean;
}

export const INITIAL_BACKGROUND_STATE: BackgroundTranslationState = {
  status: "idle",
  completedCount: 0,
  pendingCount: 0,
  failedCount: 0,
  progressPercent: 0,
  currentBatch: [],
  lastBatch: null,
  stalled: false,
};

export interface QueueConditions {
  enabled: boolean;
  model: string | null;
  /** The tag-translation language; null for English or while unknown. */
  language: string | null;
}

export interface QueueDependencies {
  fetchBacklog: (language: string, exclude: string[], limit: number) => Promise<{ tagKeys: string[]; total: number }>;
  resolveStatic: (key: string, language: string) => string | null;
  purgeInvalid: (language: string) => Promise<unknown>;
  claimedKeys: () => ReadonlySet<string>;
  canTranslateNow: () => boolean | Promise<boolean>;
  translateBatch: (keys: string[], language: string, model: string) => Promise<Map<string, string>>;
  onResolved: (translations: Map<string, string>, how: "static" | "model", language: string) => void;
  /**
   * Tags resting after a failed call, with the time their rest ends: none of
   * them is sent again before then, whatever wakes the queue.
   */
  restingKeys?: () => ReadonlyMap<string, number>;
  now?: () => number;
}

export const BATCH_SIZE = 16;
const COOLDOWN_MS = 1000;
const RETRY_MS = 60_000;
const FAILURE_BACKOFF_MS = 30_000;
const MAX_ATTEMPTS = 3;
const SAMPLE_SIZE = 5;

/** completed ÷ (completed + pending) as a percentage, cut to one decimal. */
export function progressPercent(completed: number, pending: number): number {
  if (pending === 0) return completed > 0 ? 100 : 0;
  return Math.floor((completed / (completed + pending)) * 1000) / 10;
}

export class BackgroundTranslationQueue {
  private conditions: QueueConditions = { enabled: false, model: null, language: null };
  private userPaused = false;
  private visionBusy = false;
  private resolvedStatically = new Set<string>();
  private failures = new Map<string, { attempts: number; retryAt: number }>();
  private generation = 0;
  private purgedGeneration = -1;
  private priority: string[] = [];
  private active = false;
  private looping = false;
  private rerun = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** After a blocked or failed step, nothing runs before this time (only new settings lift it). */
  private holdUntil = 0;
  private seq = 0;
  private state: BackgroundTranslationState = INITIAL_BACKGROUND_STATE;
  private listeners = new Set<() => void>();
  private readonly now: () => number;

  constructor(private readonly deps: QueueDependencies) {
    this.now = deps.now ?? (() => Date.now());
  }

  getState(): BackgroundTranslationState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private setState(change: Partial<BackgroundTranslationState>) {
    const next = { ...this.state, ...change };
    next.progressPercent = progressPercent(next.completedCount, next.pendingCount);
    const changed = (Object.keys(next) as (keyof BackgroundTranslationState)[]).some(
      (key) => JSON.stringify(next[key]) !== JSON.stringify(this.state[key]),
    );
    if (!changed) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private blocker(): BackgroundTranslationStatus | null {
    const { enabled, model, language } = this.conditions;
    if (!enabled || !model || !language) return "idle";
    if (this.userPaused) return "paused_by_user";
    if (this.visionBusy) return "paused_by_vision";
    return null;
  }

  configure(conditions: QueueConditions): void {
    const previous = this.conditions;
    this.conditions = conditions;
    if (previous.language !== conditions.language || previous.model !== conditions.model) {
      this.generation += 1;
      this.resolvedStatically.clear();
      this.failures.clear();
      this.priority = [];
      // Another language or model is not the one that just failed.
      this.holdUntil = 0;
      this.setState({ completedCount: 0, pendingCount: 0, failedCount: 0, currentBatch: [], lastBatch: null, stalled: false });
    }
    this.wake();
  }

  setVisionBusy(busy: boolean): void {
    if (this.visionBusy === busy) return;
    this.visionBusy = busy;
    this.wake();
  }

  pause(): void {
    this.userPaused = true;
    this.wake();
  }

  resume(): void {
    this.userPaused = false;
    this.wake();
  }

  notifyNewTags(): void {
    this.wake();
  }

  refresh(): void {
    this.wake();
  }

  retryFailed(): void {
    this.failures.clear();
    this.setState({ failedCount: 0 });
    this.wake();
  }

  private isWaitingOrGivenUp(key: string): boolean {
    const failure = this.failures.get(key);
    if (!failure) return false;
    return failure.attempts >= MAX_ATTEMPTS || failure.retryAt > this.now();
  }

  /** Puts keys at the front of the queue; answers the keys it took. */
  prioritize(keys: readonly string[], language: string): string[] {
    if (language !== this.conditions.language) return [];
    const taken = keys.filter((key) => !this.resolvedStatically.has(key) && !this.isWaitingOrGivenUp(key));
    const unique = [...new Set(taken)];
    this.priority = [...unique, ...this.priority.filter((key) => !unique.includes(key))];
    this.wake();
    return unique;
  }

  requeue(keys: readonly string[], language: string): void {
    for (const key of keys) this.failures.delete(key);
    this.setState({ failedCount: this.givenUpKeys().length });
    this.prioritize(keys, language);
  }

  isQueued(key: string): boolean {
    return this.priority.includes(key);
  }

  start(): void {
    this.active = true;
    this.wake();
  }

  stop(): void {
    this.active = false;
    this.clearTimer();
  }

  private clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Holds the queue for `ms` after a blocked or failed step; every wake meanwhile waits for the time. */
  private holdFor(ms: number) {
    this.holdUntil = this.now() + ms;
    this.retryIn(ms);
  }

  private heldFor(): number {
    return Math.max(0, this.holdUntil - this.now());
  }

  private retryIn(ms: number) {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.wake();
    }, ms);
  }

  private givenUpKeys(): string[] {
    return [...this.failures].filter(([, f]) => f.attempts >= MAX_ATTEMPTS).map(([key]) => key);
  }

  private wake(): void {
    const blocked = this.blocker();
    // Switched off (or no model, or English): an earlier stall no longer stands.
    if (blocked !== null) this.setState(blocked === "idle" ? { status: blocked, stalled: false } : { status: blocked });
    if (!this.active) return;
    this.clearTimer();
    if (this.looping) {
      this.rerun = true;
      return;
    }
    if (blocked !== null) {
      this.setState({ currentBatch: [] });
      return;
    }
    const held = this.heldFor();
    if (held > 0) {
      this.retryIn(held);
      return;
    }
    void this.loop();
  }

  private async loop(): Promise<void> {
    this.looping = true;
    try {
      do {
        this.rerun = false;
        while (this.active && (await this.pass())) {
          await new Promise((resolve) => setTimeout(resolve, COOLDOWN_MS));
        }
      } while (this.rerun && this.active && this.blocker() === null && this.heldFor() === 0);
    } finally {
      this.looping = false;
      this.setState({ currentBatch: [] });
    }
  }

  /** One batch; answers whether another pass should follow. */
  private async pass(): Promise<boolean> {
    for (;;) {
      const blocked = this.blocker();
      if (blocked !== null) {
        this.setState({ status: blocked });
        return false;
      }
      const generation = this.generation;
      const language = this.conditions.language!;
      const model = this.conditions.model!;

      if (this.purgedGeneration !== generation) {
        try {
          await this.deps.purgeInvalid(language);
        } catch (error) {
          console.warn("Background tag translation: failed to purge invalid translations:", error);
        }
        this.purgedGeneration = generation;
        if (this.generation !== generation) continue;
      }

      const now = this.now();
      const givenUp = this.givenUpKeys();
      const waiting = [...this.failures]
        .filter(([, f]) => f.attempts < MAX_ATTEMPTS && f.retryAt > now)
        .map(([key]) => key);
      // Tags resting after a failed call stay where they are (at the front of
      // the queue) but are neither sent nor read from the backlog until their rest is over.
      const resting = new Map([...(this.deps.restingKeys?.() ?? [])].filter(([, until]) => until > now));
      const priorityBefore = this.priority.length;
      const fromPriority = this.priority.filter((key) => !resting.has(key)).slice(0, BATCH_SIZE);
      const restingElsewhere = [...resting.keys()].filter(
        (key) => !this.priority.includes(key) && !this.failures.has(key) && !this.resolvedStatically.has(key),
      );
      const exclude = new Set<string>([
        ...this.resolvedStatically,
        ...waiting,
        ...givenUp,
        ...this.priority,
        ...resting.keys(),
        ...this.deps.claimedKeys(),
      ]);
      let backlog: { tagKeys: string[]; total: number };
      try {
        backlog = await this.deps.fetchBacklog(language, [...exclude], BATCH_SIZE - fromPriority.length);
      } catch (error) {
        console.warn("Background tag translation: failed to read the backlog:", error);
        this.setState({ status: "idle", stalled: true });
        this.holdFor(RETRY_MS);
        return false;
      }
      if (this.generation !== generation) continue;

      const statics = new Map<string, string>();
      const batch: string[] = [];
      for (const key of [...fromPriority, ...backlog.tagKeys]) {
        const text = this.deps.resolveStatic(key, language);
        if (text !== null) {
          statics.set(key, text);
          this.resolvedStatically.add(key);
          this.priority = this.priority.filter((k) => k !== key);
        } else if (!batch.includes(key)) {
          batch.push(key);
        }
      }
      if (statics.size > 0) this.deps.onResolved(statics, "static", language);
      let pending = Math.max(0, backlog.total + priorityBefore + waiting.length + restingElsewhere.length - statics.size);
      const counts = { pendingCount: pending, failedCount: givenUp.length };

      if (batch.length === 0) {
        if (statics.size > 0) {
          this.setState(counts);
          return true;
        }
        if (waiting.length > 0 || resting.size > 0) {
          this.setState({ ...counts, status: "waiting_retry", currentBatch: [] });
          const earliest = Math.min(
            ...waiting.map((key) => this.failures.get(key)!.retryAt),
            ...resting.values(),
          );
          this.retryIn(Math.max(0, earliest - now));
          return false;
        }
        this.setState({ ...counts, status: "completed", pendingCount: 0, stalled: false });
        return false;
      }

      this.setState({ ...counts, status: "running" });
      const ready = await this.deps.canTranslateNow();
      if (!ready) {
        this.setState({ status: "idle", stalled: true });
        this.holdFor(RETRY_MS);
        return false;
      }
      if (this.generation !== generation) continue;
      const arisen = this.blocker();
      if (arisen !== null) {
        this.setState({ status: arisen });
        return false;
      }

      this.setState({ currentBatch: batch });
      let translated: Map<string, string>;
      try {
        translated = await this.deps.translateBatch(batch, language, model);
      } catch (error) {
        console.warn("Background tag translation: the Ollama call failed:", error);
        if (this.generation !== generation) continue;
        this.priority = [...batch, ...this.priority.filter((key) => !batch.includes(key))];
        this.setState({ status: "idle", currentBatch: [], stalled: true });
        this.holdFor(RETRY_MS);
        return false;
      }
      if (this.generation !== generation) continue;

      let newlyGivenUp = 0;
      const at = this.now();
      for (const key of batch) {
        if (translated.has(key)) {
          this.failures.delete(key);
          continue;
        }
        const attempts = (this.failures.get(key)?.attempts ?? 0) + 1;
        this.failures.set(key, { attempts, retryAt: at + attempts * FAILURE_BACKOFF_MS });
        if (attempts === MAX_ATTEMPTS) newlyGivenUp += 1;
      }
      this.priority = this.priority.filter((key) => !batch.includes(key));
      if (translated.size > 0) {
        this.deps.onResolved(translated, "model", language);
        this.seq += 1;
        const sample = [...translated].slice(0, SAMPLE_SIZE).map(([tagKey, text]) => ({ tagKey, translated: text }));
        this.setState({ lastBatch: { seq: this.seq, sample } });
      }
      pending = Math.max(0, pending - translated.size - newlyGivenUp);
      this.setState({
        completedCount: this.state.completedCount + translated.size,
        pendingCount: pending,
        failedCount: this.state.failedCount + newlyGivenUp,
        currentBatch: [],
        stalled: false,
      });
      return true;
    }
  }
}
