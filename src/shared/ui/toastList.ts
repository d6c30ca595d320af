// The toast list as data: a notice that repeats one still on screen is not
// stacked again but counted on the one shown, so a batch of analyses that each
// report "Decompose complete" reads as one line with "×3". Distinct notices
// (a batch import failing file by file) are held to a few: the oldest leave
// so the stack never climbs over the page and the title bar.

/** How many toasts are on screen at most. */
export const MAX_VISIBLE_TOASTS = 4;

export type ToastVariant = "error" | "success" | "info";

export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
  /** How many times this notice was raised while it was shown (1 at first). */
  count: number;
}

/**
 * The list after `incoming` is raised, and the id of the toast that now shows
 * it: a new one, or the shown one with the same text and variant, counted up
 * in its place (moving it would make the stack jump under the pointer); and
 * the ids of the oldest toasts a new one pushed out.
 */
export function raiseToast(
  list: readonly Toast[],
  incoming: { id: string; message: string; variant: ToastVariant },
): { list: Toast[]; shownId: string; droppedIds: string[] } {
  const same = list.find((toast) => toast.message === incoming.message && toast.variant === incoming.variant);
  if (!same) {
    const grown = [...list, { ...incoming, count: 1 }];
    const over = Math.max(0, grown.length - MAX_VISIBLE_TOASTS);
    return {
      list: grown.slice(over),
      shownId: incoming.id,
      droppedIds: grown.slice(0, over).map((toast) => toast.id),
    };
  }
  return {
    list: list.map((toast) => (toast.id === same.id ? { ...toast, count: toast.count + 1 } : toast)),
    shownId: same.id,
    droppedIds: [],
  };
}

/** The count shown beside a repeated notice ("×3"); nothing for a single one. */
export function toastCountText(count: number): string {
  return count > 1 ? `×${count}` : "";
}
