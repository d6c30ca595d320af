import { resolveCategoryScope, type AnalysisCategory } from "./categoryScope";

/**
 * The categories an analysis of an image asks for: the union of the scopes of
 * the personas it belongs to. An image of no persona, or of any persona that
 * covers everything, gets every category.
 */
export function analysisScope(
  personas: readonly { targetCategories?: readonly string[] | null }[],
): AnalysisCategory[] {
  if (personas.length === 0) return resolveCategoryScope(null);
  const joined: string[] = [];
  for (const persona of personas) {
    if (!persona.targetCategories || persona.targetCategories.length === 0) {
      return resolveCategoryScope(null);
    }
    joined.push(...persona.targetCategories);
  }
  return resolveCategoryScope(joined);
}
