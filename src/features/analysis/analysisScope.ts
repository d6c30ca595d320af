export function analysisScope(_personas: readonly { targetCategories?: string[] | null }[]): string[] {
  return [];
}
