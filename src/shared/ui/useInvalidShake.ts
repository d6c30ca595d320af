import { useCallback, useRef, useState } from "react";

/**
 * Marks a field that must be filled and shakes it. Every trigger replays the
 * animation, also while the field is already marked.
 */
export function useInvalidShake<T extends HTMLElement = HTMLInputElement>() {
  const ref = useRef<T | null>(null);
  const [invalid, setInvalid] = useState(false);

  const trigger = useCallback(() => {
    setInvalid(true);
    const element = ref.current;
    if (!element) return;
    element.focus();
    element.classList.remove("shake");
    // Reading the layout makes the browser forget the finished animation, so
    // adding the class again starts it anew.
    void element.offsetWidth;
    element.classList.add("shake");
  }, []);

  const clear = useCallback(() => {
    setInvalid((current) => (current ? false : current));
  }, []);

  return { ref, invalid, trigger, clear };
}
