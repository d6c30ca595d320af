// Which tag keys an image's analysis asks for, and whether translations of
// the tags ride along in the same call.

import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { findTranslationLanguage } from "../../preferences";
import { targetCategoriesFromSelection } from "../categoryScope";
import type { VisionProvider } from "../providers";
import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "../categories";

export { targetCategoriesFromSelection };

/** The keys a persona scope covers: the named ones plus `subject`, or every key when none is named. */
export function keysFromTargetCategories(categories: readonly string[] | null | undefined): AnalysisTagKey[] {
  if (!categories || categories.length === 0) return [...ANALYSIS_TAG_KEYS];
  const named = new Set(categories.map((category) => category.trim().toUpperCase()));
  const keys = ANALYSIS_TAG_KEYS.filter((key) => named.has(key.toUpperCase()));
  if (keys.length === 0) return [...ANALYSIS_TAG_KEYS];
  return ANALYSIS_TAG_KEYS.filter((key) => key === "subject" || keys.includes(key));
}

/** The union of the scopes of the personas the image belongs to. */
export async function categoryScopeForImage(sourceImageId: string): Promise<AnalysisTagKey[]> {
  try {
    const [mappings, personas] = await Promise.all([
      ipcCommands.listPersonaSourceImageMappingsByImage(sourceImageId).then(unwrapCommandResult),
      ipcCommands.listPersonas().then(unwrapCommandResult),
    ]);
    const mapped = new Set(mappings.map((mapping) => mapping.personaId));
    const owners = personas.filter((persona) => mapped.has(persona.id));
    if (owners.length === 0) return [...ANALYSIS_TAG_KEYS];
    const union: string[] = [];
    for (const persona of owners) {
      if (!persona.targetCategories || persona.targetCategories.length === 0) return [...ANALYSIS_TAG_KEYS];
      union.push(...persona.targetCategories);
    }
    return keysFromTargetCategories(union);
  } catch {
    console.warn("Could not read the image's persona category scope; analyzing every category.");
    return [...ANALYSIS_TAG_KEYS];
  }
}

async function readSetting(key: string): Promise<string | null> {
  try {
    const result = await ipcCommands.getAppSetting(key);
    return result.status === "ok" ? result.data : null;
  } catch {
    return null;
  }
}

export interface TranslationChoice {
  includeTagTranslations: boolean;
  appLanguage: string;
}

/** Inline translations cost a cloud call nothing extra; small local models get only English. */
export async function includeTranslationsFor(provider: VisionProvider): Promise<TranslationChoice> {
  const [language, include] = await Promise.all([
    readSetting("app_language"),
    readSetting("include_translations_in_cloud_decompose"),
  ]);
  const appLanguage = findTranslationLanguage(language)?.code ?? "ko";
  return {
    appLanguage,
    includeTagTranslations: provider !== "ollama" && include !== "false" && appLanguage !== "en",
  };
}

export async function readTagDensitySetting(): Promise<string | null> {
  return readSetting("decompose_tag_density");
}
