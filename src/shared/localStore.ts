// Interface state kept in the web view's local storage: the first paint's
// appearance, the interface language, panel sizes and open states. A read that
// fails counts as nothing stored and a refused write is dropped, since nothing
// kept here is the only record of anything.

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Answers whether the value was stored. */
export function writeLocal(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
