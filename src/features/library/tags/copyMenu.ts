export type TagCopyKind = "tag" | "translation" | "both";

export interface TagCopyEntry {
  kind: TagCopyKind;
  text: string;
}

/**
 * The tag, and its translation with the pair when the translation says
 * something the tag does not (a different text, not just another letter case).
 */
export function tagCopyEntries(tag: string, translation: string | null | undefined): TagCopyEntry[] {
  const trimmedTag = tag.trim();
  const entries: TagCopyEntry[] = [{ kind: "tag", text: trimmedTag }];
  const trimmed = (translation ?? "").trim();
  if (trimmed !== "" && trimmed.toLowerCase() !== trimmedTag.toLowerCase()) {
    entries.push({ kind: "translation", text: trimmed });
    entries.push({ kind: "both", text: `${trimmedTag} (${trimmed})` });
  }
  return entries;
}

export const MENU_MARGIN = 8;

/**
 * Where the menu goes: at the pointer, flipped to the left or upwards when it
 * would pass the right or bottom edge, then kept inside the window.
 */
export function placeMenu(
  pointer: { x: number; y: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  margin: number = MENU_MARGIN,
): { left: number; top: number } {
  let left = pointer.x + size.width + margin > viewport.width ? pointer.x - size.width : pointer.x;
  let top = pointer.y + size.height + margin > viewport.height ? pointer.y - size.height : pointer.y;
  left = Math.max(margin, Math.min(left, viewport.width - size.width - margin));
  top = Math.max(margin, Math.min(top, viewport.height - size.height - margin));
  return { left, top };
}
