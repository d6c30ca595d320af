// The prompt-assembly rules shared by the prompt dock and the template editor:
// normalisation, word joiners, the variable grammar, the order of category
// groups, moves between groups, conversions between basket items and template
// tags, the default template title and splitting pasted prompt text.
import type { PromptTemplateTag } from "../../../ipc/bindings.generated";
import { categoryPriority } from "../../analysis";

export interface BasketItem {
  id: string;
  /** The tag as entered; may hold placeholders. */
  text: string;
  /** A category key such as "SUBJECT", or any other name; absent = uncategorised. */
  category?: string;
}

export type WordJoiner = "space" | "underscore" | "hyphen";

export type LoadMode = "append" | "overwrite";

/** The group key of uncategorised items. It is labelled and coloured as "CUSTOM". */
export const OTHER_CATEGORY = "OTHER";

/** The drop identifier prefix of a category row. */
export const CATEGORY_ROW_PREFIX = "category-row:";

export const DEFAULT_TEMPLATE_TITLE = "New Template";

/** Key under which two tag texts count as the same tag. */
export function tagKey(text: string): string {
  return text.trim().toLowerCase();
}

/** Collapses white space (line breaks included) into single spaces and trims. */
export function normalizeTagText(text: string): string {
  return text
    .replace(/\s*[\r\n]\s*/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** Joins the words inside one (normalised) tag. */
export function applyWordJoiner(normalized: string, joiner: WordJoiner): string {
  if (joiner === "underscore") return normalized.replace(/ /g, "_");
  if (joiner === "hyphen") return normalized.replace(/ /g, "-");
  return normalized;
}

const PLACEHOLDER = /\{([^{}]+)\}/g;
const WHOLE_PLACEHOLDER = /^\{([^{}]+)\}$/;

/** The trimmed name when the tag's trimmed text is exactly one placeholder, else null. */
export function variableTagName(text: string): string | null {
  const match = WHOLE_PLACEHOLDER.exec(text.trim());
  return match ? match[1].trim() : null;
}

export function isVariableTag(text: string): boolean {
  return variableTagName(text) !== null;
}

function distinctNonEmpty(names: Iterable<string>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const name of names) {
    if (name === "" || seen.has(name)) continue;
    seen.add(name);
    out.push(name);
  }
  return out;
}

/** The basket's variables: distinct names of its variable tags, in item order. */
export function basketVariableNames(items: readonly { text: string }[]): string[] {
  return distinctNonEmpty(
    items.map((item) => variableTagName(item.text)).filter((name): name is string => name !== null),
  );
}

/** A template's variables: distinct names of all placeholders in its tags, by first appearance. */
export function templateVariableNames(tags: readonly { text: string }[]): string[] {
  const names: string[] = [];
  for (const tag of tags) {
    for (const match of tag.text.matchAll(PLACEHOLDER)) names.push(match[1].trim());
  }
  return distinctNonEmpty(names);
}

/** The filled value of a variable tag (trimmed), or null when it is unfilled. */
export function filledVariableValue(name: string, values: Readonly<Record<string, string>>): string | null {
  const value = values[name]?.trim() ?? "";
  return value === "" ? null : value;
}

/** The group key of an item: its category, or "OTHER" when it has none. */
export function categoryKey(category: string | null | undefined): string {
  return category ? category : OTHER_CATEGORY;
}

/** Priority tier of a category group; unknown keys (and "OTHER") come last. */
export function categoryTier(key: string | null | undefined): number {
  return categoryPriority(key);
}

export interface CategoryGroup<T extends { category?: string | null }> {
  key: string;
  items: T[];
}

/** Groups by category key in first-appearance order, then sorts stably by tier. */
export function groupByCategory<T extends { category?: string | null }>(items: readonly T[]): CategoryGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const key = categoryKey(item.category);
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  }
  return [...groups.entries()]
    .map(([key, list]) => ({ key, items: list }))
    .sort((a, b) => categoryTier(a.key) - categoryTier(b.key));
}

export interface CompiledEntry<T extends BasketItem = BasketItem> {
  item: T;
  /** The text as it appears in the prompt: value substituted, normalised, joiner applied. */
  text: string;
  isVariable: boolean;
  isFilled: boolean;
}

/** The prompt's entries in compiled order; empty tags are left out. */
export function compileEntries<T extends BasketItem>(
  items: readonly T[],
  values: Readonly<Record<string, string>>,
  joiner: WordJoiner,
): CompiledEntry<T>[] {
  const entries: CompiledEntry<T>[] = [];
  for (const group of groupByCategory(items)) {
    for (const item of group.items) {
      const name = variableTagName(item.text);
      const value = name === null ? null : filledVariableValue(name, values);
      const normalized = normalizeTagText(value ?? item.text);
      if (normalized === "") continue;
      entries.push({
        item,
        text: applyWordJoiner(normalized, joiner),
        isVariable: name !== null,
        isFilled: value !== null,
      });
    }
  }
  return entries;
}

export function compilePrompt(
  items: readonly BasketItem[],
  values: Readonly<Record<string, string>>,
  joiner: WordJoiner,
): string {
  return compileEntries(items, values, joiner)
    .map((entry) => entry.text)
    .join(", ");
}

/** Merges loaded items: overwrite replaces; append adds those whose key is not already there. */
export function mergeLoadedItems<T extends { text: string }>(existing: readonly T[], incoming: readonly T[], mode: LoadMode): T[] {
  if (mode === "overwrite") return [...incoming];
  const present = new Set(existing.map((item) => tagKey(item.text)));
  return [...existing, ...incoming.filter((item) => !present.has(tagKey(item.text)))];
}

export function newItemId(): string {
  return crypto.randomUUID();
}

/**
 * Template tags as basket items. With values, placeholders inside non-variable
 * tags are filled (when the value is not blank); variable tags keep their text.
 */
export function templateTagsToItems(
  tags: readonly PromptTemplateTag[],
  values?: Readonly<Record<string, string>>,
  makeId: () => string = newItemId,
): BasketItem[] {
  return tags.map((tag) => {
    let text = tag.text;
    if (values && !isVariableTag(text)) {
      text = text.replace(PLACEHOLDER, (whole, inner: string) => filledVariableValue(inner.trim(), values) ?? whole);
    }
    const item: BasketItem = { id: makeId(), text };
    if (tag.category) item.category = tag.category;
    return item;
  });
}

/** Basket items as template tags, in basket order, with the cached translation of each. */
export function itemsToTemplateTags(
  items: readonly BasketItem[],
  translations: ReadonlyMap<string, string> | Readonly<Record<string, string>>,
): PromptTemplateTag[] {
  const lookup = (key: string): string | null => {
    const found = translations instanceof Map ? translations.get(key) : (translations as Record<string, string>)[key];
    return typeof found === "string" ? found : null;
  };
  return items.map((item) => ({
    text: item.text,
    category: item.category ? item.category : null,
    translation: lookup(tagKey(item.text)),
  }));
}

/** Title suggested when the basket is saved as a template. */
export function defaultTemplateTitle(items: readonly { text: string }[]): string {
  const plain = items.filter((item) => !isVariableTag(item.text));
  const source = plain.length > 0 ? plain : items;
  const parts = source
    .slice(0, 3)
    .map((item) => item.text.trim())
    .filter((text) => text !== "");
  return parts.length > 0 ? parts.join(" · ") : DEFAULT_TEMPLATE_TITLE;
}

/** Splits pasted prompt text into tags at commas; nothing else is changed. */
export function splitPromptText(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** The category key a drop target stands for, or null when the target is unknown. */
export function dropTargetCategory(items: readonly BasketItem[], targetId: string): string | null {
  if (targetId.startsWith(CATEGORY_ROW_PREFIX)) return targetId.slice(CATEGORY_ROW_PREFIX.length);
  const target = items.find((item) => item.id === targetId);
  return target ? categoryKey(target.category) : null;
}

/**
 * Moves an item onto a tag or a category row: it is taken out, inserted at the
 * target tag's index in the remaining list (the end for a row) and given the
 * target's category ("OTHER" = none). Unknown ids leave the list unchanged.
 */
export function moveItemToCategory<T extends BasketItem>(items: readonly T[], activeId: string, targetId: string): T[] {
  const active = items.find((item) => item.id === activeId);
  const category = dropTargetCategory(items, targetId);
  if (!active || category === null || targetId === activeId) return [...items];
  const rest = items.filter((item) => item.id !== activeId);
  const index = targetId.startsWith(CATEGORY_ROW_PREFIX) ? rest.length : rest.findIndex((item) => item.id === targetId);
  const moved = { ...active } as T;
  if (category === OTHER_CATEGORY) delete moved.category;
  else moved.category = category;
  rest.splice(index < 0 ? rest.length : index, 0, moved);
  return rest;
}

/** Least time between two moves of a dragged tag across category rows. */
export const CATEGORY_MOVE_INTERVAL_MS = 150;

/**
 * Paces the moves of a dragged tag into other category rows while it hovers.
 * The rows shift under the pointer after each move, so without pacing a tag
 * near a row's edge would flicker between two rows: a move onto the same
 * target as the last one, or one sooner than the interval after it, waits.
 */
export class CategoryMovePacer {
  private last: { pair: string; at: number } | null = null;

  constructor(private readonly intervalMs: number = CATEGORY_MOVE_INTERVAL_MS) {}

  /** Forgets the last move (a new drag begins). */
  reset(): void {
    this.last = null;
  }

  /**
   * Whether `activeId` may move onto `overId` at `now` (ms); a move that may
   * is recorded. An unpaced move (the drop itself) always may.
   */
  allow(activeId: string, overId: string, now: number, paced = true): boolean {
    const pair = `${activeId}>${overId}`;
    if (paced && this.last && (this.last.pair === pair || now - this.last.at < this.intervalMs)) return false;
    this.last = { pair, at: now };
    return true;
  }
}

/** Moves the item at `from` to `to`, the others shifting. */
export function reorder<T>(items: readonly T[], from: number, to: number): T[] {
  if (from < 0 || from >= items.length || to < 0 || to >= items.length) return [...items];
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
