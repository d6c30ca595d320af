// Which engine and server the local tag translation uses.

import { checkBaseUrl, describeUrlProblem } from "../preferences";

export type TranslationEngine = "ollama" | "custom";

export function normalizeTranslationProvider(value: unknown): TranslationEngine {
  return value === "custom" ? "custom" : "ollama";
}

/** The model the chosen engine translates with, or null when none is set. */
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

/**
 * The OpenAI-compatible server the translation talks to: the vision Custom
 * server when the user shares it, else the translation's own server. The key
 * slot goes with the server, so a shared server uses the vision key.
 */
export function resolveTranslationServer(input: TranslationServerInput): TranslationServerResolution {
  const who = input.useVisionServer ? "vision Custom provider's" : "translation server's";
  const address = (input.useVisionServer ? input.visionBaseUrl : input.ownBaseUrl)?.trim() ?? "";
  if (address === "") {
    return { ok: false, reason: `No Base URL set for the ${who} server. Add one in Settings.` };
  }
  const checked = checkBaseUrl(address);
  if (!checked.ok) {
    return { ok: false, reason: `The ${who} Base URL ${describeUrlProblem(checked.problem)}.` };
  }
  return {
    ok: true,
    baseUrl: checked.url,
    apiKeySlot: input.useVisionServer ? "custom" : "custom_translation",
  };
}
