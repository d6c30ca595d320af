// Which analysis categories a persona asks for: its stored scope, read and
// written in the analysis order of the category keys.

import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "./categories";

export type AnalysisCategory = Uppercase<AnalysisTagKey>;

/** The analysis categories in analysis order. `SUBJECT` is always analysed. */
export const ANALYSIS_CATEGORIES: readonly AnalysisCategory[] = ANALYSIS_TAG_KEYS.map(
  (key) => key.toUpperCase() as AnalysisCategory,
);

export const LOCKED_CATEGORY: AnalysisCategory = "SUBJECT";

const KNOWN = new Set<string>(ANALYSIS_CATEGORIES);

/**
 * The categories a stored scope covers, in analysis order. No scope, an empty
 * one, or one naming no known category means every category; otherwise the
 * named ones plus `SUBJECT`.
 */
export function resolveCategoryScope(targetCategories: readonly string[] | null | undefined): AnalysisCategory[] {
  if (!targetCategories || targetCategories.length === 0) return [...ANALYSIS_CATEGORIES];
  const named = new Set(targetCategories.map((id) => id.trim().toUpperCase()).filter((id) => KNOWN.has(id)));
  if (named.size === 0) return [...ANALYSIS_CATEGORIES];
  named.add(LOCKED_CATEGORY);
  return ANALYSIS_CATEGORIES.filter((id) => named.has(id));
}

/** The scope to store for an editor selection: null when it covers every category. */
export function targetCategoriesFromSelection(selection: ReadonlySet<string>): AnalysisCategory[] | null {
  const chosen = ANALYSIS_CATEGORIES.filter((id) => id === LOCKED_CATEGORY || selection.has(id));
  return chosen.length === ANALYSIS_CATEGORIES.length ? null : chosen;
}
