// The vision providers the analysis can run on, and their names as the
// interface shows them.

export const VISION_PROVIDERS = ["gemini", "openai", "anthropic", "ollama", "custom"] as const;
export type VisionProvider = (typeof VISION_PROVIDERS)[number];

/** Providers whose calls need an API key from the credential store. */
export type CloudVisionProvider = "gemini" | "openai" | "anthropic";
export const CLOUD_VISION_PROVIDERS: readonly CloudVisionProvider[] = ["gemini", "openai", "anthropic"];

export const PROVIDER_DISPLAY_NAMES: Record<VisionProvider, string> = {
  gemini: "Google Gemini",
  openai: "OpenAI",
  anthropic: "Anthropic",
  ollama: "Ollama",
  custom: "Custom",
};

export function isVisionProvider(value: unknown): value is VisionProvider {
  return typeof value === "string" && (VISION_PROVIDERS as readonly string[]).includes(value);
}

export function isCloudVisionProvider(value: unknown): value is CloudVisionProvider {
  return typeof value === "string" && (CLOUD_VISION_PROVIDERS as readonly string[]).includes(value);
}

/** The stored setting "vision_provider"; anything unset or unknown means Gemini. */
export function normalizeVisionProvider(value: string | null | undefined): VisionProvider {
  return isVisionProvider(value) ? value : "gemini";
}
