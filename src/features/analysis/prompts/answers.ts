// What the model must answer, and how its answer becomes prompt chunks and
// inline translations.

import type { NewPromptChunk } from "../../../ipc/bindings.generated";
import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "../categories";
import { type SubjectType } from "./vocabulary";

export type DecomposeObject = { subject_type: SubjectType | null; tags: Partial<Record<AnalysisTagKey, string[]>> };

const PLACEHOLDERS = new Set([
  "none",
  "n/a",
  "na",
  "null",
  "nil",
  "no text",
  "no elements",
  "nothing",
  "not applicable",
  "none.",
  "none / 없음",
  "없음",
]);

/** A packed "en_phrase|translation" split at its first "|"; the translation is "" when there is none. */
export function splitPackedTag(text: string): { en: string; ko: string } {
  const bar = text.indexOf("|");
  if (bar < 0) return { en: text.trim(), ko: "" };
  return { en: text.slice(0, bar).trim(), ko: text.slice(bar + 1).trim() };
}

function isPlaceholder(text: string): boolean {
  const whole = text.trim().toLowerCase();
  return PLACEHOLDERS.has(whole) || PLACEHOLDERS.has(splitPackedTag(text).en.toLowerCase());
}

export function dropPlaceholderTags(tags: readonly string[]): string[] {
  return tags.filter((tag) => typeof tag === "string" && !isPlaceholder(tag));
}

/** Every one of the 17 keys, those the answer lacks empty, placeholders gone. */
export function widenTags(tags: Partial<Record<string, readonly string[]>>): Record<AnalysisTagKey, string[]> {
  return Object.fromEntries(
    ANALYSIS_TAG_KEYS.map((key) => [key, dropPlaceholderTags(tags[key] ?? [])]),
  ) as Record<AnalysisTagKey, string[]>;
}

/** One chunk per key that has any tag, in the answer's order, with the English parts. */
export function chunksFromAnalysis(tags: Partial<Record<string, readonly string[]>>): NewPromptChunk[] {
  const chunks: NewPromptChunk[] = [];
  for (const [key, entries] of Object.entries(tags)) {
    if (!entries) continue;
    const english = dropPlaceholderTags(entries)
      .map((entry) => splitPackedTag(entry).en)
      .filter((en) => en !== "");
    if (english.length > 0) chunks.push({ category: key.toUpperCase(), textEn: english.join(", "), confidence: 1 });
  }
  return chunks;
}

export interface TranslationPair {
  tag: string;
  translation: string;
}

/** The (English, translation) pairs of packed entries that carry a translation. */
export function translationPairs(entries: readonly string[]): TranslationPair[] {
  const pairs: TranslationPair[] = [];
  for (const entry of dropPlaceholderTags(entries)) {
    const { en, ko } = splitPackedTag(entry);
    if (en !== "" && ko !== "") pairs.push({ tag: en, translation: ko });
  }
  return pairs;
}

export interface ReadDecompose {
  subjectType: SubjectType | null;
  chunks: NewPromptChunk[];
  /** Null when no translations were asked for. */
  translations: TranslationPair[] | null;
}

export function readDecomposeAnswer(
  answer: DecomposeObject,
  includeTranslations: boolean,
  reducedScope = false,
): ReadDecompose {
  const tags: Partial<Record<string, readonly string[]>> = reducedScope ? widenTags(answer.tags ?? {}) : (answer.tags ?? {});
  return {
    subjectType: answer.subject_type ?? null,
    chunks: chunksFromAnalysis(tags),
    translations: includeTranslations
      ? Object.values(tags).flatMap((entries) => translationPairs(entries ?? []))
      : null,
  };
}

export interface ReadDeepen {
  /** Packed entries as the model wrote them, placeholders gone. */
  tags: { tag: string; translation?: string }[];
}

export function readDeepenAnswer(answer: { tags: readonly string[] }, includeTranslations: boolean): ReadDeepen {
  return {
    tags: dropPlaceholderTags(answer.tags ?? []).map((entry) => {
      const { en, ko } = splitPackedTag(entry);
      return includeTranslations && ko !== "" ? { tag: en, translation: ko } : { tag: en };
    }),
  };
}
