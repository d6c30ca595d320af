// The object schemas the model's answers must follow, handed to the AI SDK.

import { z } from "zod";

import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "../categories";
import { SUBJECT_TYPES } from "./vocabulary";

/** The object schema of a full analysis; keys out of scope do not exist in it. */
export function decomposeSchema(keys: readonly AnalysisTagKey[] = ANALYSIS_TAG_KEYS) {
  const inScope = ANALYSIS_TAG_KEYS.filter((key) => keys.includes(key));
  const shape = Object.fromEntries(inScope.map((key) => [key, z.array(z.string())])) as Record<
    AnalysisTagKey,
    z.ZodArray<z.ZodString>
  >;
  return z.object({
    subject_type: z.enum(SUBJECT_TYPES).nullable(),
    tags: z.object(shape),
  });
}

export const deepenSchema = z.object({ tags: z.array(z.string()) });
