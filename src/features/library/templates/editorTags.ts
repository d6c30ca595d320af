// The template editor's working copy of a template's tags and the edits it
// makes to them. The ids exist only while the editor is open; they let chips
// be keyed and dragged, and are never stored.
import type { PromptTemplateTag, UpdatePromptTemplate } from "../../../ipc/bindings.generated";
import {
  categoryKey,
  categoryTier,
  CATEGORY_ROW_PREFIX,
  dropTargetCategory,
  moveItemToCategory,
  newItemId,
  OTHER_CATEGORY,
  reorder,
  templateVariableNames,
} from "../basket";

export interface EditorTag {
  id: string;
  text: string;
  category?: string;
  /** The translation stored with the template, shown as saved. */
  translation?: string;
}

export const NEW_VARIABLE_TEXT = "{variable}";

export function toEditorTags(tags: readonly PromptTemplateTag[], makeId: () => string = newItemId): EditorTag[] {
  return tags.map((tag) => {
    const item: EditorTag = { id: makeId(), text: tag.text };
    if (tag.category) item.category = tag.category;
    if (tag.translation) item.translation = tag.translation;
    return item;
  });
}

export function toStoredTags(tags: readonly EditorTag[]): PromptTemplateTag[] {
  return tags.map((tag) => ({
    text: tag.text,
    category: tag.category ?? null,
    translation: tag.translation ?? null,
  }));
}

/** The update that stores a new tag list: tags and their variables, title and note kept. */
export function tagsUpdate(tags: readonly EditorTag[]): UpdatePromptTemplate {
  const stored = toStoredTags(tags);
  return { title: null, description: null, tags: stored, variables: templateVariableNames(stored) };
}

/** Inserts the tag right after the last tag of its category, or at the end. */
export function insertAfterCategory(tags: readonly EditorTag[], tag: EditorTag): EditorTag[] {
  const key = categoryKey(tag.category);
  let last = -1;
  tags.forEach((existing, index) => {
    if (categoryKey(existing.category) === key) last = index;
  });
  const next = [...tags];
  next.splice(last < 0 ? next.length : last + 1, 0, tag);
  return next;
}

export interface EditorSection {
  key: string;
  tags: EditorTag[];
  /** An added category that holds no tag yet. */
  isExtra: boolean;
}

/**
 * One section per category of the tags (first appearance) plus one per extra
 * category that holds no tag, ordered by priority tier (stable).
 */
export function editorSections(tags: readonly EditorTag[], extraCategories: readonly string[]): EditorSection[] {
  const sections = new Map<string, EditorSection>();
  for (const tag of tags) {
    const key = categoryKey(tag.category);
    const section = sections.get(key);
    if (section) section.tags.push(tag);
    else sections.set(key, { key, tags: [tag], isExtra: false });
  }
  for (const name of extraCategories) {
    if (!sections.has(name)) sections.set(name, { key: name, tags: [], isExtra: true });
  }
  return [...sections.values()].sort((a, b) => categoryTier(a.key) - categoryTier(b.key));
}

/**
 * The trimmed name to add as an extra category, or null when it is empty,
 * "OTHER", or already a category of a tag or an extra one (ignoring case).
 */
export function extraCategoryToAdd(
  name: string,
  tags: readonly EditorTag[],
  extraCategories: readonly string[],
): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return null;
  const lower = trimmed.toLowerCase();
  if (lower === OTHER_CATEGORY.toLowerCase()) return null;
  const present = [...tags.map((tag) => categoryKey(tag.category)), ...extraCategories];
  if (present.some((key) => key.toLowerCase() === lower)) return null;
  return trimmed;
}

/**
 * The list after an edit of one tag is committed, or null when nothing
 * changes. An empty text removes a new tag and leaves an existing one alone.
 */
export function commitTagEdit(
  tags: readonly EditorTag[],
  id: string,
  text: string,
  isNew: boolean,
): EditorTag[] | null {
  const trimmed = text.trim();
  const current = tags.find((tag) => tag.id === id);
  if (!current) return null;
  if (trimmed === "") return isNew ? tags.filter((tag) => tag.id !== id) : null;
  if (trimmed === current.text) return null;
  return tags.map((tag) => (tag.id === id ? { ...tag, text: trimmed } : tag));
}

/**
 * The list after dropping `activeId` on `targetId`: within its category the
 * tag takes the target tag's index; onto another category it moves there.
 */
export function dropTag(tags: readonly EditorTag[], activeId: string, targetId: string): EditorTag[] {
  const active = tags.find((tag) => tag.id === activeId);
  const targetKey = dropTargetCategory(tags, targetId);
  if (!active || targetKey === null || targetId === activeId) return [...tags];
  if (targetKey !== categoryKey(active.category)) return moveItemToCategory(tags, activeId, targetId);
  if (targetId.startsWith(CATEGORY_ROW_PREFIX)) return [...tags];
  return reorder(
    tags,
    tags.findIndex((tag) => tag.id === activeId),
    tags.findIndex((tag) => tag.id === targetId),
  );
}

export function sameTagList(a: readonly EditorTag[], b: readonly EditorTag[]): boolean {
  return (
    a.length === b.length &&
    a.every((tag, i) => tag.id === b[i]!.id && tag.text === b[i]!.text && tag.category === b[i]!.category)
  );
}

/** The group key shown as a category: "OTHER" stands for no category. */
export function sectionCategory(key: string): string | null {
  return key === OTHER_CATEGORY ? null : key;
}
