// The system prompts and user messages of a full analysis and of the
// deepening of one category. The model reads English whatever the interface
// language; the texts are tuned, so change them only with care.

import type { ModelMessage } from "ai";

import { translationLanguageEnglishName } from "../../preferences";
import type { PreparedImage } from "../run/imagePreparation";
import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "../categories";
import {
  DEEPEN_MAX_TAGS,
  DEEPEN_MIN_TAGS,
  GENRE_GATES,
  KEY_DESCRIPTIONS,
  TAG_DENSITIES,
  gateGenresFor,
  type TagDensity,
} from "./vocabulary";

function packingInstruction(includeTranslations: boolean, language: string): string {
  return includeTranslations
    ? `Also translate each en_phrase to ${translationLanguageEnglishName(language)}. Pack as "en_phrase|translation".`
    : 'Pack as "en_phrase" only — no "|" segment.';
}

export interface AnalysisPromptOptions {
  includeTranslations: boolean;
  language: string;
  density: TagDensity;
  keys: readonly AnalysisTagKey[];
  /** Small local models tend to write "none" where they should leave a key empty. */
  forbidPlaceholders: boolean;
}

export function buildAnalysisPrompt(options: AnalysisPromptOptions): string {
  const keys = ANALYSIS_TAG_KEYS.filter((key) => options.keys.includes(key));
  const n = keys.length;
  const lines: string[] = [
    "Reverse-engineer this reference image into diffusion-model prompt tags with forensic precision (Flux.1/Midjourney v6/SDXL). Output atomic tokens, never sentences.",
    "",
    "subject_type: exactly one of PHOTO_PERSON(real photo, human), ANIME_PERSON(illustrated/stylized character), ANIMAL_CREATURE(animal/creature), OBJECT_PRODUCT(standalone object/merch), SCENERY_ARCH(landscape/architecture), DIGITAL_3D(3D render/CGI/sculpt), TYPOGRAPHY_LOGO(logo/wordmark/graphic design).",
    "",
    `tags: ${n} fixed keys below, always present — array is [] if not applicable, never omit a key:`,
    keys.join(", "),
  ];
  if (n < ANALYSIS_TAG_KEYS.length) {
    lines.push(`Only these ${n} keys exist in this response — describe nothing outside them.`);
  }
  lines.push("");
  const gateLines = GENRE_GATES.flatMap((gate) => {
    const inScope = gate.keys.filter((key) => keys.includes(key));
    return inScope.length > 0 ? [`${inScope.join(gate.separator)}: ${gate.genres} only`] : [];
  });
  if (gateLines.length > 0) lines.push("Gate (else []):", ...gateLines, "");
  lines.push(
    "Each array entry: one packed string, no JSON object, no sentence — 1-4 words, lowercase, comma-style token. Format instruction at the end of this prompt.",
    "",
    "Rules:",
    "- 1 visual property per tag. Never merge/summarize multiple cues into one vague tag.",
    "- Decompose sub-parts, not just the whole: individual components, fasteners, joints, seams, panels. Capture each material's own optical behavior — reflections, gloss/specular highlights, shadows, transparency/refraction — not just its color.",
    "- No hype words (masterpiece/beautiful/high quality) — verifiable facts only.",
  );
  if (options.forbidPlaceholders) {
    lines.push(
      '- Nothing for a key in this image → []. Never fill it with "none", "n/a", "no text", "nothing" or any other placeholder.',
    );
  }
  lines.push(`- Depth: ${TAG_DENSITIES[options.density]}`, "", "Per-key content:");
  for (const key of keys) lines.push(`${key}: ${KEY_DESCRIPTIONS[key]}`);
  lines.push("", packingInstruction(options.includeTranslations, options.language));
  return lines.join("\n");
}

export interface DeepenPromptOptions {
  includeTranslations: boolean;
  language: string;
}

export function buildDeepenPrompt(
  key: string,
  existingTags: readonly string[],
  options: DeepenPromptOptions,
): string {
  const k = key.trim().toLowerCase();
  const description = (KEY_DESCRIPTIONS as Readonly<Record<string, string>>)[k];
  const genres = gateGenresFor(k);
  const lines = [
    `Deepen ONE category of a reference image that was already analyzed: ${k}${description ? ` — ${description}` : ""}.`,
    "",
    `Look at this one aspect only and add ${DEEPEN_MIN_TAGS}-${DEEPEN_MAX_TAGS} NEW atomic prompt tags that are more specific and more detailed than the existing ones. Fewer is fine when the image truly shows nothing more; never invent.`,
    "",
    `Existing ${k} tags — do not repeat, reword or merge them:`,
    existingTags.length > 0 ? existingTags.join(", ") : "(none yet)",
    "",
    "Rules:",
    "- 1 visual property per tag. Never merge/summarize multiple cues into one vague tag.",
    "- Go finer than the existing tags: sub-parts, materials, each material's own optical behavior (reflections, gloss/specular highlights, shadows, transparency/refraction), exact shapes and colors — whatever this category covers.",
    "- No hype words (masterpiece/beautiful/high quality) — verifiable facts only.",
    "- Each array entry: one packed string, no JSON object, no sentence — 1-4 words, lowercase.",
  ];
  if (genres) lines.push(`- ${k} only applies to ${genres} images; return [] for any other kind of image.`);
  lines.push("", `Output: tags = [${k} entries only].${packingInstruction(options.includeTranslations, options.language)}`);
  return lines.join("\n");
}

function imageMessage(text: string, image: PreparedImage): ModelMessage[] {
  return [
    {
      role: "user",
      content: [
        { type: "text", text },
        { type: "image", image: image.bytes, mediaType: image.mediaType },
      ],
    },
  ];
}

export function decomposeUserMessages(image: PreparedImage): ModelMessage[] {
  return imageMessage("Decompose this reference image into the structured prompt categories.", image);
}

export function deepenUserMessages(key: string, image: PreparedImage): ModelMessage[] {
  const k = key.trim().toLowerCase();
  return imageMessage(
    `Deepen the ${k} category of this image: add ${DEEPEN_MIN_TAGS}-${DEEPEN_MAX_TAGS} new, more specific atomic tags.`,
    image,
  );
}
