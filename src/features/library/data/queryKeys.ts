// The query-key vocabulary of the library. Every cached list the library
// reads is keyed here, so a refresh of a root reaches every view that shows it.

export const SOURCE_IMAGES_ROOT = "source-images";
export const MAPPINGS_ROOT = "persona-source-image-mappings";
export const DELETE_IMPACT_ROOT = "source-image-delete-impact";
export const PROMPT_CHUNKS_ROOT = "prompt-chunks";
export const PERSONAS_ROOT = "personas";

export interface VaultSearchKeyInput {
  personaId: string | null;
  unmappedOnly: boolean;
  tags: readonly string[];
  matchMode: "AND" | "OR";
  query: string;
  subjectTypes: readonly string[];
}

/**
 * Trims and lower-cases each tag, drops empty ones and keeps the first
 * occurrence of each value, so "Cat", "cat " and "CAT" are one search tag.
 */
export function normalizeSearchTags(tags: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const tag of tags) {
    const value = tag.trim().toLowerCase();
    if (value === "" || seen.has(value)) continue;
    seen.add(value);
    out.push(value);
  }
  return out;
}

function sorted(values: readonly string[]): string[] {
  return [...values].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const libraryKeys = {
  sourceImages: (personaId: string) => [SOURCE_IMAGES_ROOT, personaId] as const,
  allVaultImages: () => [SOURCE_IMAGES_ROOT, "all-vault"] as const,
  unmappedImages: () => [SOURCE_IMAGES_ROOT, "unmapped"] as const,
  /**
   * Tags and subject types are sorted so that two searches differing only in
   * order share one cache entry; the query text stays exactly as typed.
   */
  vaultSearch: (input: VaultSearchKeyInput, pageSize: number) =>
    [
      SOURCE_IMAGES_ROOT,
      "search",
      input.personaId,
      input.unmappedOnly,
      sorted(normalizeSearchTags(input.tags)),
      input.matchMode,
      input.query,
      sorted(input.subjectTypes),
      pageSize,
    ] as const,
  sourceImage: (id: string) => [SOURCE_IMAGES_ROOT, "detail", id] as const,
  imageMappings: (sourceImageId: string) => [MAPPINGS_ROOT, sourceImageId] as const,
  deleteImpact: (sourceImageId: string) => [DELETE_IMPACT_ROOT, sourceImageId] as const,
  promptChunks: (sourceImageId: string) => [PROMPT_CHUNKS_ROOT, sourceImageId] as const,
  personaPromptChunks: (personaId: string) =>
    [PROMPT_CHUNKS_ROOT, "by-persona", personaId] as const,
  allPromptChunks: () => [PROMPT_CHUNKS_ROOT, "all-vault"] as const,
  /** Under the chunk root, and refreshed with the image lists too: the counts follow both. */
  vaultFilterFacets: (personaId: string | null, unmappedOnly: boolean, withCategories: boolean) =>
    [PROMPT_CHUNKS_ROOT, "filter-facets", personaId, unmappedOnly, withCategories] as const,
  /** The cloud's category view of a scope (the Inbox's is the library's), a stretch at a time. */
  categoryTags: (personaId: string | null) => [PROMPT_CHUNKS_ROOT, "category-tags", personaId] as const,
  tagCatalog: (personaId: string | null) => [PROMPT_CHUNKS_ROOT, "tag-catalog", personaId] as const,
  cooccurringTags: (tagKey: string | null, personaId: string | null) =>
    [PROMPT_CHUNKS_ROOT, "cooccurring", tagKey, personaId] as const,
  personas: () => [PERSONAS_ROOT] as const,
};
