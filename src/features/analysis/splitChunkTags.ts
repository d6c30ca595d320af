// A chunk text is a comma-separated list of tags. The back end's tag index
// applies the same rule, so both sides agree on what the tags of a chunk are.

const EDGE_PUNCTUATION = /^[.;:!?]+|[.;:!?]+$/g;

/** The tags of a chunk text, in order, the first spelling of each key kept. */
export function splitChunkTags(text: string): string[] {
  const seen = new Set<string>();
  const tags: string[] = [];
  for (const piece of text.split(",")) {
    const tag = piece.trim().replace(EDGE_PUNCTUATION, "");
    if (tag === "") continue;
    const key = tag.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  return tags;
}

/** The key a tag is stored and looked up by. */
export function tagKey(tag: string): string {
  return tag.trim().toLowerCase();
}
