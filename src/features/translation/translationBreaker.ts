// Backing off from a translation model that keeps failing: a failed call
// rests its tags for a while, and a run of failed calls switches model
// translation off for a few minutes instead of hammering a server that is
// not there.

export const KEY_COOLDOWN_MS = 5 * 60_000;
export const FAILED_CALLS_BEFORE_PAUSE = 3;
export const PAUSE_MINUTES = 2;

export class TranslationConnectionError extends Error {
  constructor(options?: { cause?: unknown }) {
    super("The Ollama translation call failed", options);
    this.name = "TranslationConnectionError";
  }
}

export class TranslationBreaker {
  private readonly cooldownUntil = new Map<string, number>();
  private consecutiveFailures = 0;
  private disabledUntil = 0;

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** True while model translation is switched off after repeated failures. */
  isOpen(): boolean {
    return this.now() < this.disabledUntil;
  }

  isCoolingDown(key: string): boolean {
    const until = this.cooldownUntil.get(key);
    if (until === undefined) return false;
    if (until > this.now()) return true;
    this.cooldownUntil.delete(key);
    return false;
  }

  /** The tags resting now, each with the time its rest ends. */
  restingKeys(): ReadonlyMap<string, number> {
    const now = this.now();
    for (const [key, until] of this.cooldownUntil) if (until <= now) this.cooldownUntil.delete(key);
    return new Map(this.cooldownUntil);
  }

  get failedCalls(): number {
    return this.consecutiveFailures;
  }

  /** A call that translated something shows the model works again. */
  recordSuccess(): void {
    this.consecutiveFailures = 0;
  }

  recordFailure(keys: readonly string[], modelName: string): void {
    const now = this.now();
    for (const key of keys) this.cooldownUntil.set(key, now + KEY_COOLDOWN_MS);
    this.consecutiveFailures += 1;
    if (this.consecutiveFailures < FAILED_CALLS_BEFORE_PAUSE) return;
    this.disabledUntil = now + PAUSE_MINUTES * 60_000;
    console.warn(
      `Local Ollama tag translation disabled for ${PAUSE_MINUTES} minutes after ${this.consecutiveFailures} consecutive failed calls. ` +
        `Is Ollama running, and is the translation model ("${modelName}") installed? Check Settings > AI Settings > Tag Translation.`,
    );
    // The pause is the answer to this run of failures; the next run counts afresh.
    this.consecutiveFailures = 0;
  }
}
