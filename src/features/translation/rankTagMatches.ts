// Ranking tags against what the user typed: by spelling of the tag or of its
// translation, and by meaning when similarity scores are given.

export interface RankCandidate {
  tag: string;
  count?: number;
}

export type MatchKind = "exact" | "prefix" | "substring" | "semantic";

export interface RankedMatch<T extends RankCandidate> {
  item: T;
  tag: string;
  translation: string | null;
  score: number;
  semantic: boolean;
  matchKind: MatchKind;
  highlight: { field: "tag" | "translation"; start: number; end: number } | null;
}

export interface RankOptions {
  /** Tag key → similarity to the query. */
  semanticScores?: ReadonlyMap<string, number>;
  /** Trimmed lower-cased tag → translation. */
  translations?: ReadonlyMap<string, string>;
  excludeTags?: readonly string[];
  semanticFloor?: number;
  maxSemanticResults?: number;
  maxResults?: number;
}

export const DEFAULT_SEMANTIC_FLOOR = 0.74;

/** The key a tag is identified by: NFC, trimmed, lower-cased. */
export function normalizeTagKey(text: string): string {
  return text.normalize("NFC").trim().toLowerCase();
}

function textScore(text: string | null | undefined, query: string): number {
  if (!text) return 0;
  const normal = normalizeTagKey(text);
  if (normal === "") return 0;
  if (normal === query) return 1;
  if (normal.startsWith(query)) return 0.6;
  if (normal.includes(query)) return 0.3;
  return 0;
}

function highlightIn(text: string, query: string): { start: number; end: number } | null {
  const nfc = text.normalize("NFC");
  const leading = nfc.length - nfc.trimStart().length;
  const trimmed = nfc.trim();
  const lower = trimmed.toLowerCase();
  // Offsets into a lower-cased text only fit the original when the length is kept.
  if (lower.length !== trimmed.length) return null;
  const index = lower.indexOf(query);
  if (index < 0) return null;
  return { start: leading + index, end: leading + index + query.length };
}

export function popularityBonus(count: number): number {
  return Math.min(0.15, Math.log2(count + 1) * 0.03);
}

export function rankTagMatches<T extends RankCandidate>(
  rawQuery: string,
  candidates: readonly T[],
  options: RankOptions = {},
): RankedMatch<T>[] {
  const query = normalizeTagKey(rawQuery);
  if (query === "") return [];
  const floor = options.semanticFloor ?? DEFAULT_SEMANTIC_FLOOR;
  const excluded = new Set((options.excludeTags ?? []).map(normalizeTagKey));
  const results: RankedMatch<T>[] = [];
  for (const item of candidates) {
    const key = normalizeTagKey(item.tag);
    if (excluded.has(key)) continue;
    const translation = options.translations?.get(item.tag.trim().toLowerCase()) ?? null;
    const a = textScore(item.tag, query);
    const b = textScore(translation, query);
    const t = Math.max(a, b);
    const s = Math.max(0, options.semanticScores?.get(key) ?? 0);
    if (t === 0 && s < floor) continue;
    const count = item.count ?? 0;
    const semantic = t === 0;
    let highlight: RankedMatch<T>["highlight"] = null;
    if (!semantic) {
      const field = a >= b ? "tag" : "translation";
      const range = highlightIn(field === "tag" ? item.tag : translation!, query);
      highlight = range ? { field, ...range } : null;
    }
    results.push({
      item,
      tag: item.tag,
      translation,
      score: s + t + popularityBonus(count),
      semantic,
      matchKind: semantic ? "semantic" : t >= 1 ? "exact" : t >= 0.6 ? "prefix" : "substring",
      highlight,
    });
  }
  results.sort(
    (x, y) => y.score - x.score || (y.item.count ?? 0) - (x.item.count ?? 0) || x.tag.localeCompare(y.tag),
  );
  let ranked = results;
  if (options.maxSemanticResults !== undefined) {
    let semanticKept = 0;
    ranked = ranked.filter((r) => !r.semantic || semanticKept++ < options.maxSemanticResults!);
  }
  if (options.maxResults !== undefined) ranked = ranked.slice(0, options.maxResults);
  return ranked;
}
