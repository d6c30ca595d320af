import { useCallback, useEffect, useRef, useState } from "react";

export const COPY_FEEDBACK_MS = 1500;

/** Writes text to the clipboard; answers whether it was accepted. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    const clipboard = globalThis.navigator?.clipboard;
    if (!clipboard || typeof clipboard.writeText !== "function") return false;
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/**
 * "Copied!" feedback for one or several copy buttons: each successful copy
 * marks its key for 1500 ms, and a new copy of the same key restarts the time.
 * `copy` answers whether the clipboard took the text.
 */
export function useCopyFeedback() {
  const [copied, setCopied] = useState<ReadonlySet<string>>(() => new Set());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
    };
  }, []);

  const copy = useCallback(async (key: string, text: string) => {
    if (!(await writeClipboard(text))) return false;
    const previous = timers.current.get(key);
    if (previous !== undefined) clearTimeout(previous);
    setCopied((current) => new Set(current).add(key));
    timers.current.set(
      key,
      setTimeout(() => {
        timers.current.delete(key);
        setCopied((current) => {
          const next = new Set(current);
          next.delete(key);
          return next;
        });
      }, COPY_FEEDBACK_MS),
    );
    return true;
  }, []);

  const isCopied = useCallback((key: string) => copied.has(key), [copied]);
  return { copy, isCopied };
}
