// Grouping, filtering and paging of the tag catalogue shown by tag insights.
import type { TagCatalogEntry } from "../../../ipc/bindings.generated";

export const TAGS_PER_PAGE = 50;
export const MAX_SEMANTIC_RESULTS = 8;
export const EXAMPLE_PAGE_SIZE = 100;
export const INSIGHTS_LIST_WIDTH_KEY = "tag-insights-list-panel-width";
export const INSIGHTS_LIST_DEFAULT_WIDTH = 360;
export const NO_TAG_SELECTED = "__none_selected__";
export const ALL_PERSONAS = "__all__";

/** The display order of the categories; others follow in text order. */
export const CATEGORY_DISPLAY_ORDER = [
  "SUBJECT",
  "FACIAL_FEATURES",
  "HAIR_STYLE",
  "SKIN_MAKEUP",
  "ATTIRE_DETAILS",
  "ACTION_POSE",
  "ENVIRONMENT",
  "LIGHTING_COLOR",
  "STYLE_MEDIUM",
  "CUSTOM",
  "RENDER_STYLE",
  "MATERIAL_TEXTURE",
  "COMPOSITION",
  "TYPEFACE_STYLE",
  "COLOR_PALETTE",
  "LAYOUT_COMPOSITION",
  "ICONOGRAPHY",
  "ARCHITECTURAL_STYLE",
] as const;

const DISPLAY_RANK = new Map<string, number>(CATEGORY_DISPLAY_ORDER.map((id, index) => [id, index]));

export type InsightsSort = "frequency" | "name";

export interface TagGroup {
  category: string;
  entries: TagCatalogEntry[];
}

function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The persona filter in effect: a persona id that is not in the loaded persona
 * list (deleted since it was chosen) counts as all personas.
 */
export function effectiveInsightsFilter(value: string, personaIds: ReadonlySet<string> | null): string {
  if (value === ALL_PERSONAS || personaIds === null) return value;
  return personaIds.has(value) ? value : ALL_PERSONAS;
}

/** Rare tags (count ≤ 1) are hidden unless asked for; a search keeps only its matches. */
export function filterCatalog(
  catalog: readonly TagCatalogEntry[],
  showRare: boolean,
  matches: ReadonlySet<string> | null,
): TagCatalogEntry[] {
  return catalog.filter(
    (entry) => (showRare || entry.count > 1) && (matches === null || matches.has(entry.tagKey)),
  );
}

export function groupCatalog(entries: readonly TagCatalogEntry[], sort: InsightsSort): TagGroup[] {
  const groups = new Map<string, TagCatalogEntry[]>();
  for (const entry of entries) {
    const list = groups.get(entry.category);
    if (list) list.push(entry);
    else groups.set(entry.category, [entry]);
  }
  const result = [...groups.entries()].map(([category, list]) => ({
    category,
    entries: sort === "name" ? [...list].sort((a, b) => textOrder(a.tagEn, b.tagEn)) : list,
  }));
  result.sort((a, b) => {
    const rankA = DISPLAY_RANK.get(a.category);
    const rankB = DISPLAY_RANK.get(b.category);
    if (rankA !== undefined && rankB !== undefined) return rankA - rankB;
    if (rankA !== undefined) return -1;
    if (rankB !== undefined) return 1;
    return textOrder(a.category, b.category);
  });
  return result;
}

/** How many entries of a group of `size` are shown, given its stored count. */
export function shownCount(size: number, stored: number): number {
  return Math.min(size, Math.max(stored, TAGS_PER_PAGE));
}

/** The "show more" link of a group: how many the next click adds and how many stay hidden. */
export function showMoreInfo(size: number, shown: number): { count: number; remaining: number } | null {
  const hidden = size - shown;
  if (hidden <= 0) return null;
  return { count: Math.min(TAGS_PER_PAGE, hidden), remaining: hidden };
}

/** The stored count after a click on "show more". */
export function nextShownCount(size: number, shown: number): number {
  return shown + Math.min(TAGS_PER_PAGE, size - shown);
}

/**
 * The category with the most tags in the catalogue; on a tie the one reached
 * first. Every other category of the catalogue starts collapsed.
 */
export function initialCollapsed(catalog: readonly TagCatalogEntry[]): Set<string> {
  const counts = new Map<string, number>();
  for (const entry of catalog) counts.set(entry.category, (counts.get(entry.category) ?? 0) + 1);
  let largest: string | null = null;
  let most = -1;
  for (const [category, count] of counts) {
    if (count > most) {
      largest = category;
      most = count;
    }
  }
  return new Set([...counts.keys()].filter((category) => category !== largest));
}

/** "1,234 tags" or, while searching, "3 results". */
export function statusText(count: number, searching: boolean): string {
  const noun = searching ? (count === 1 ? "result" : "results") : count === 1 ? "tag" : "tags";
  return `${count.toLocaleString("en-US")} ${noun}`;
}

/** The tag to select after the catalogue changed: keep a listed one, else the first. */
export function nextSelection(catalog: readonly TagCatalogEntry[], selected: string | null): string | null {
  if (catalog.length === 0) return null;
  if (selected !== null && catalog.some((entry) => entry.tagKey === selected)) return selected;
  return catalog[0]!.tagKey;
}
