export type TranslationEngine = "ollama" | "custom";

export function normalizeTranslationProvider(value: unknown): TranslationEngine {
  return value === "custom" ? "custom" : "ollama";
}

export function effectiveTranslationModel(
  engine: TranslationEngine,
  ollamaModel: string | null | undefined,
  customModel: string | null | undefined,
): string | null {
  const model = (engine === "custom" ? customModel : ollamaModel)?.trim();
  return model ? model : null;
}

export interface TranslationServerInput {
  useVisionServer: boolean;
  ownBaseUrl: string | null | undefined;
  visionBaseUrl: string | null | undefined;
}

export type TranslationServerResolution =
  | { ok: true; baseUrl: string; apiKeySlot: "custom" | "custom_translation" }
  | { ok: false; reason: string };

export function resolveTranslationServer(_input: TranslationServerInput): TranslationServerResolution {
  return { ok: false, reason: "" };
}
