import type { KeyboardEvent } from "react";

type KeyEvent = Pick<KeyboardEvent, "key"> & { nativeEvent: { isComposing: boolean } };

/**
 * An Enter that commits what was typed. The Enter that ends an input method's
 * composition (Korean, Japanese, Chinese) only confirms the composed text.
 */
export function isCommitEnter(event: KeyEvent): boolean {
  return event.key === "Enter" && !event.nativeEvent.isComposing;
}

/** For a field in a form: the Enter that ends a composition does not submit the form. */
export function swallowComposingEnter(event: KeyEvent & { preventDefault: () => void }): void {
  if (event.key === "Enter" && event.nativeEvent.isComposing) event.preventDefault();
}
