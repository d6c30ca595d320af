// Page-wide signal that the library changed on this device; the automatic
// sync waits for a quiet moment after the last one.

type Listener = () => void;
const listeners = new Set<Listener>();

export function notifyLocalChange(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error("local change listener failed", error);
    }
  }
}

export function onLocalChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
