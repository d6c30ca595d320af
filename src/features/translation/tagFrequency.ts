// The tags of a list of chunks with how many chunks carry each: the
// candidates the library's filter bar searches.

import { splitChunkTags } from "../analysis";

export interface ChunkForFrequency {
  textEn: string;
  category: string;
}

export interface TagFrequency {
  tag: string;
  count: number;
  category: string;
}

/**
 * One entry per tag key: its text and category from the first chunk that
 * carries it, and the number of chunks carrying it. Most frequent first.
 */
export function aggregateTagFrequencies(chunks: readonly ChunkForFrequency[]): TagFrequency[] {
  const byKey = new Map<string, TagFrequency>();
  for (const chunk of chunks) {
    // splitChunkTags keeps one spelling per key within a chunk, so a chunk counts once per tag.
    for (const tag of splitChunkTags(chunk.textEn)) {
      const key = tag.toLowerCase();
      const entry = byKey.get(key);
      if (entry) entry.count += 1;
      else byKey.set(key, { tag, count: 1, category: chunk.category });
    }
  }
  return [...byKey.values()].sort((a, b) => b.count - a.count || a.tag.localeCompare(b.tag));
}
