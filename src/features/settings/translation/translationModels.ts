// Which Ollama models suit tag translation, and when the local translation
// switch may be on.

export interface RecommendedTranslationModel {
  readonly name: string;
  readonly label: string;
  readonly diskGb: number;
  readonly descriptionKey: "qwen" | "gemma" | "llama";
  /** A model of the same base installed as "latest" (or untagged) counts as this entry. */
  readonly isLatestVariant: boolean;
  readonly ollamaUrl: string;
}

export const OLLAMA_LIBRARY_ORIGIN = "https://ollama.com";

export const RECOMMENDED_TRANSLATION_MODELS: readonly RecommendedTranslationModel[] = Object.freeze([
  {
    name: "qwen2.5:3b",
    label: "Qwen2.5 3B",
    diskGb: 1.9,
    descriptionKey: "qwen",
    isLatestVariant: false,
    ollamaUrl: `${OLLAMA_LIBRARY_ORIGIN}/library/qwen2.5`,
  },
  {
    name: "gemma2:2b",
    label: "Gemma 2 2B",
    diskGb: 1.6,
    descriptionKey: "gemma",
    isLatestVariant: false,
    ollamaUrl: `${OLLAMA_LIBRARY_ORIGIN}/library/gemma2`,
  },
  {
    name: "llama3.2:3b",
    label: "Llama 3.2 3B",
    diskGb: 2,
    descriptionKey: "llama",
    isLatestVariant: true,
    ollamaUrl: `${OLLAMA_LIBRARY_ORIGIN}/library/llama3.2`,
  },
]);

/** What the translation-model select needs of an installed model. */
export interface TranslationModelCandidate {
  name: string;
  family?: string | null;
  families?: readonly string[] | null;
}

const VISION_FAMILIES = new Set(["clip", "mllama"]);
const VISION_NAME_PARTS = ["vision", "minicpm-v", "moondream", "llava", "mllama"];

/** True for models built to read images, which translate text poorly. */
export function looksLikeVisionModel(model: TranslationModelCandidate): boolean {
  const families = [model.family, ...(model.families ?? [])]
    .filter((family): family is string => typeof family === "string")
    .map((family) => family.toLowerCase());
  if (families.some((family) => VISION_FAMILIES.has(family) || family.endsWith("vl"))) return true;
  const name = model.name.trim().toLowerCase();
  if (/vl(\b|:)/.test(name)) return true;
  return VISION_NAME_PARTS.some((part) => name.includes(part));
}

/**
 * Splits the installed models (plus the set model when it is not installed
 * under exactly its name) into text models and vision models, keeping order.
 */
export function splitTranslationModels<T extends TranslationModelCandidate>(
  installed: readonly T[],
  current: string | null | undefined,
): { text: TranslationModelCandidate[]; vision: TranslationModelCandidate[] } {
  const all: TranslationModelCandidate[] = [...installed];
  const set = current?.trim() ?? "";
  if (set !== "" && !installed.some((model) => model.name === set)) all.push({ name: set });
  const text: TranslationModelCandidate[] = [];
  const vision: TranslationModelCandidate[] = [];
  for (const model of all) (looksLikeVisionModel(model) ? vision : text).push(model);
  return { text, vision };
}

/** The local-translation switch: on only with a model, locked without one. */
export function localTranslationToggleState(
  enabled: boolean,
  model: string | null | undefined,
): { checked: boolean; locked: boolean } {
  const hasModel = typeof model === "string" && model.trim() !== "";
  return { checked: hasModel && enabled, locked: !hasModel };
}
