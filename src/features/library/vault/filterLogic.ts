// Counting and cutting for the filter panel: tag counts, the subject-type
// counts, the collapsed cloud and the subject-type selection rule.

import type {
  PromptChunk,
  SourceImage,
  SubjectTypeImageCount,
  TagCatalogEntry,
} from "../../../ipc/bindings.generated";
import { splitChunkTags } from "../../analysis";
import { SUBJECT_TYPE_IDS, UNCLASSIFIED_SUBJECT_TYPE } from "../tags/subjectTypes";

export interface TagCount {
  /** The written form of the first occurrence. */
  tag: string;
  category: string | null;
  count: number;
}

const collator = new Intl.Collator();

/** Most frequent first, then by tag text in locale order. */
function sortTagCounts(counts: TagCount[]): TagCount[] {
  return counts.sort((a, b) => b.count - a.count || collator.compare(a.tag, b.tag));
}

/** One entry per distinct tag (ignoring letter case), most frequent first. */
export function countTags(chunks: readonly Pick<PromptChunk, "category" | "textEn">[]): TagCount[] {
  const byKey = new Map<string, TagCount>();
  for (const chunk of chunks) {
    for (const tag of splitChunkTags(chunk.textEn)) {
      const key = tag.toLowerCase();
      const entry = byKey.get(key);
      if (entry) entry.count += 1;
      else byKey.set(key, { tag, category: chunk.category || null, count: 1 });
    }
  }
  return sortTagCounts([...byKey.values()]);
}

/** The tag counts the back end keeps (one entry per tag key), in the cloud's order. */
export function tagCountsOf(entries: readonly TagCatalogEntry[]): TagCount[] {
  return sortTagCounts(entries.map((e) => ({ tag: e.tagEn, category: e.category || null, count: e.count })));
}

export interface CategoryTagCounts {
  category: string;
  tags: TagCount[];
}

/** Items grouped by category, categories in code-unit order, each counted by `count`; empty ones dropped. */
function byCategory<T extends { category: string }>(
  items: readonly T[],
  count: (category: string, items: T[]) => TagCount[],
): CategoryTagCounts[] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const list = groups.get(item.category);
    if (list) list.push(item);
    else groups.set(item.category, [item]);
  }
  return [...groups.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((category) => ({ category, tags: count(category, groups.get(category)!) }))
    .filter((group) => group.tags.length > 0);
}

/** The chunks' categories in code-unit order, each with its own tag counts; empty ones dropped. */
export function countTagsByCategory(
  chunks: readonly Pick<PromptChunk, "category" | "textEn">[],
): CategoryTagCounts[] {
  return byCategory(chunks, (_, list) => countTags(list));
}

/** The back end's per-category tag counts, grouped as `countTagsByCategory` groups chunks. */
export function categoryTagCountsOf(entries: readonly TagCatalogEntry[]): CategoryTagCounts[] {
  return byCategory(entries, (category, list) =>
    sortTagCounts(list.map((e) => ({ tag: e.tagEn, category, count: e.count }))),
  );
}

export const COLLAPSED_TAG_LIMIT = 80;

/** Whole categories until the next would pass the limit; that one is cut, the rest dropped. */
export function cutCategories(groups: readonly CategoryTagCounts[], limit: number): CategoryTagCounts[] {
  const out: CategoryTagCounts[] = [];
  let left = limit;
  for (const group of groups) {
    if (left <= 0) break;
    if (group.tags.length <= left) {
      out.push(group);
      left -= group.tags.length;
    } else {
      out.push({ category: group.category, tags: group.tags.slice(0, left) });
      left = 0;
    }
  }
  return out;
}

export interface SubjectTypeCount {
  subjectType: string;
  count: number;
}

/** The seven types with at least one image in display order, then the unclassified ones. */
export function subjectTypeCounts(images: readonly Pick<SourceImage, "subjectType">[]): SubjectTypeCount[] {
  return subjectTypeCountsOf(images.map((image) => ({ subjectType: image.subjectType, count: 1 })));
}

/** The same from counts per stored subject type (as the back end answers them). */
export function subjectTypeCountsOf(stored: readonly SubjectTypeImageCount[]): SubjectTypeCount[] {
  const counts = new Map<string, number>();
  let unclassified = 0;
  for (const { subjectType, count } of stored) {
    if (!subjectType) unclassified += count;
    else counts.set(subjectType, (counts.get(subjectType) ?? 0) + count);
  }
  const out: SubjectTypeCount[] = [];
  for (const id of SUBJECT_TYPE_IDS) {
    const count = counts.get(id) ?? 0;
    if (count > 0) out.push({ subjectType: id, count });
  }
  if (unclassified > 0) out.push({ subjectType: UNCLASSIFIED_SUBJECT_TYPE, count: unclassified });
  return out;
}

/** Toggling a type; an empty selection or one holding every listed type means all. */
export function nextSubjectSelection(
  selected: readonly string[],
  clicked: string,
  listed: readonly string[],
): string[] {
  const next = selected.includes(clicked) ? selected.filter((s) => s !== clicked) : [...selected, clicked];
  if (next.length === 0 || listed.every((id) => next.includes(id))) return [];
  return next;
}

export function hasActiveFilters(state: {
  selectedTags: readonly string[];
  searchQuery: string;
  selectedSubjectTypes: readonly string[];
}): boolean {
  return state.selectedTags.length > 0 || state.searchQuery.trim() !== "" || state.selectedSubjectTypes.length > 0;
}

export function isTagSelected(selected: readonly string[], tag: string): boolean {
  const lower = tag.toLowerCase();
  return selected.some((s) => s.toLowerCase() === lower);
}
