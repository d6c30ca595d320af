// How new analysis results join the chunks an image already has.

import type { NewPromptChunk, PromptChunk, PromptChunkTextUpdate } from "../../ipc/bindings.generated";
import { splitChunkTags } from "./splitChunkTags";

/** The text with its trailing commas removed and the new tags appended. */
export function appendTags(text: string, tags: readonly string[]): string {
  const base = text.trim().replace(/[,\s]+$/, "");
  return base === "" ? tags.join(", ") : `${base}, ${tags.join(", ")}`;
}

export interface AppendMerge {
  updates: PromptChunkTextUpdate[];
  creates: NewPromptChunk[];
  added: string[];
}

/** Adds only tags the image does not have yet, growing existing chunks of the same category. */
export function mergeAppendedChunks(
  existing: readonly Pick<PromptChunk, "id" | "category" | "textEn">[],
  incoming: readonly NewPromptChunk[],
): AppendMerge {
  const seen = new Set<string>();
  for (const chunk of existing) for (const tag of splitChunkTags(chunk.textEn)) seen.add(tag.toLowerCase());
  const updates: PromptChunkTextUpdate[] = [];
  const creates: NewPromptChunk[] = [];
  const added: string[] = [];
  for (const chunk of incoming) {
    const category = chunk.category.toUpperCase();
    const fresh: string[] = [];
    for (const tag of splitChunkTags(chunk.textEn)) {
      const key = tag.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      fresh.push(tag);
    }
    if (fresh.length === 0) continue;
    added.push(...fresh);
    const target = existing.find((e) => e.category.toUpperCase() === category);
    if (target) {
      const update = updates.find((u) => u.id === target.id);
      if (update) update.textEn = appendTags(update.textEn, fresh);
      else updates.push({ id: target.id, textEn: appendTags(target.textEn, fresh) });
      continue;
    }
    const created = creates.find((c) => c.category.toUpperCase() === category);
    if (created) created.textEn = appendTags(created.textEn, fresh);
    else creates.push({ category, textEn: fresh.join(", "), confidence: chunk.confidence });
  }
  return { updates, creates, added };
}

const MAX_DEEPEN_TAGS = 12;

export interface DeepenedTag {
  tag: string;
  translation?: string;
}

function clean(text: string): string {
  return text.replace(/,/g, " ").replace(/\s+/g, " ").trim();
}

/** The chunk text grown by at most 12 new tags of a deepen answer. */
export function mergeDeepenedTags(
  text: string,
  answer: readonly DeepenedTag[],
): { text: string; added: DeepenedTag[] } {
  const seen = new Set(splitChunkTags(text).map((tag) => tag.toLowerCase()));
  const added: DeepenedTag[] = [];
  for (const entry of answer) {
    if (added.length >= MAX_DEEPEN_TAGS) break;
    const tag = splitChunkTags(clean(entry.tag))[0];
    if (!tag || seen.has(tag.toLowerCase())) continue;
    seen.add(tag.toLowerCase());
    const translation = entry.translation ? clean(entry.translation) : "";
    added.push(translation ? { tag, translation } : { tag });
  }
  if (added.length === 0) return { text, added };
  return { text: appendTags(text, added.map((a) => a.tag)), added };
}
