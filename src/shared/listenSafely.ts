type Unsubscribe = () => void | Promise<void>;

function callQuietly(unsubscribe: Unsubscribe): void {
  try {
    const result = unsubscribe();
    if (result && typeof (result as Promise<void>).then === "function") {
      (result as Promise<void>).catch(() => undefined);
    }
  } catch {
    // An unsubscribe that fails leaves nothing we could still clean up.
  }
}

/**
 * Starts an event subscription from an effect and answers its synchronous
 * clean-up. The clean-up works whether the subscription has answered yet or
 * not: a late answer is unsubscribed at once.
 */
export function listenSafely(register: () => Promise<Unsubscribe>): () => void {
  let ended = false;
  let unsubscribe: Unsubscribe | null = null;
  let registration: Promise<Unsubscribe>;
  try {
    registration = register();
  } catch (error) {
    registration = Promise.reject(error);
  }
  registration.then(
    (next) => {
      if (ended) callQuietly(next);
      else unsubscribe = next;
    },
    (error: unknown) => {
      console.error("event subscription failed", error);
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    if (unsubscribe !== null) {
      const current = unsubscribe;
      unsubscribe = null;
      callQuietly(current);
    }
  };
}
