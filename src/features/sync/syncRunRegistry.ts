type Listener = () => void;

const active = new Set<string>();
const listeners = new Set<Listener>();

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
};
