// Successful local writes, as the automatic sync sees them: it waits a little
// after the last one before it syncs. The sync engine's own writes are not
// local changes.

type Listener = () => void;

const listeners = new Set<Listener>();

export function subscribeLocalChanges(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function notifyLocalChange(): void {
  for (const listener of Array.from(listeners)) {
    try {
      listener();
    } catch (error) {
      console.error("local change listener failed", error);
    }
  }
}

/** A mutation key that does not begin with "sync" marks a local change (no key counts too). */
export function isLocalChangeMutationKey(key: readonly unknown[] | undefined): boolean {
  const first = key?.[0];
  return !(typeof first === "string" && first.startsWith("sync"));
}
