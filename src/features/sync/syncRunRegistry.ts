// Which providers have a sync run between its start and its end. The root
// mirrors "any active" to the back end so a close during a sync is held back.

type Listener = () => void;

const active = new Map<string, AbortController>();
const listeners = new Set<Listener>();

function notify() {
  for (const listener of [...listeners]) listener();
}

export const syncRunRegistry = {
  isAnyActive(): boolean {
    return active.size > 0;
  },
  isActive(provider: string): boolean {
    return active.has(provider);
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  /** Registers a starting run; answers its abort signal, or null when one is already active. */
  begin(provider: string): AbortSignal | null {
    if (active.has(provider)) return null;
    const controller = new AbortController();
    active.set(provider, controller);
    notify();
    return controller.signal;
  },
  end(provider: string, signal: AbortSignal): void {
    if (active.get(provider)?.signal !== signal) return;
    active.delete(provider);
    notify();
  },
  /** Aborts the provider's active run; answers whether there was one. */
  abort(provider: string): boolean {
    const controller = active.get(provider);
    if (!controller) return false;
    controller.abort();
    return true;
  },
};
