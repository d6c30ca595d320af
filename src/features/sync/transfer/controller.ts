// Pause, resume and stop for one sync run. Pausing lets the transfers in
// flight finish and starts nothing new; stopping also cancels the requests
// that listen to the signal and wakes everything that waits.

export class SyncRunController {
  private paused = false;
  private aborted = false;
  private readonly abortController = new AbortController();
  private gateWaiters = new Set<() => void>();
  private readonly listeners = new Set<() => void>();

  get signal(): AbortSignal {
    return this.abortController.signal;
  }

  isPaused(): boolean {
    return this.paused;
  }

  isAborted(): boolean {
    return this.aborted;
  }

  pause(): void {
    if (this.paused || this.aborted) return;
    this.paused = true;
    this.notify();
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    this.wakeGate();
    this.notify();
  }

  abort(): void {
    if (this.aborted) return;
    this.aborted = true;
    this.paused = false;
    this.abortController.abort();
    this.wakeGate();
    this.notify();
  }

  /** Waits while paused; answers whether to go on. */
  async gate(): Promise<"aborted" | "go"> {
    while (this.paused && !this.aborted) {
      await new Promise<void>((resolve) => this.gateWaiters.add(resolve));
    }
    return this.aborted ? "aborted" : "go";
  }

  /** Sleeps, ending early when the run is stopped. */
  sleep(ms: number, setTimer: (fn: () => void, ms: number) => unknown = setTimeout, clearTimer: (handle: unknown) => void = (h) => clearTimeout(h as ReturnType<typeof setTimeout>)): Promise<void> {
    if (this.aborted) return Promise.resolve();
    return new Promise<void>((resolve) => {
      const done = () => {
        this.signal.removeEventListener("abort", done);
        clearTimer(handle);
        resolve();
      };
      const handle = setTimer(done, ms);
      this.signal.addEventListener("abort", done);
    });
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private wakeGate(): void {
    const waiters = this.gateWaiters;
    this.gateWaiters = new Set();
    for (const wake of waiters) wake();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
