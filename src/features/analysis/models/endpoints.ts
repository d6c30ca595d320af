// Where the cloud model services and the maker's recommendation file live.
// Each is a setting so that a proxy or a regional host can stand in; an unset
// or unusable value means the public address.

import type { CloudVisionProvider } from "../providers";
import { checkBaseUrl } from "../../settings/ai/baseUrl";

export const MODEL_RECOMMENDATIONS_URL_KEY = "model_recommendations_url";
export const DEFAULT_MODEL_RECOMMENDATIONS_URL = "https://corvana.app/model-recommendations.json";

/** Setting key of a provider's API host (scheme and host, without the API version path). */
export const cloudApiHostKey = (provider: CloudVisionProvider) => `${provider}_api_host`;

export const DEFAULT_CLOUD_API_HOSTS: Readonly<Record<CloudVisionProvider, string>> = {
  gemini: "https://generativelanguage.googleapis.com",
  openai: "https://api.openai.com",
  anthropic: "https://api.anthropic.com",
};

/** A stored host when it is a usable http(s) address, else the provider's public host. */
export function cloudApiHostFrom(provider: CloudVisionProvider, stored: string | null | undefined): string {
  const checked = checkBaseUrl(stored ?? "");
  return checked.ok ? checked.url : DEFAULT_CLOUD_API_HOSTS[provider];
}

export function recommendationsUrlFrom(stored: string | null | undefined): string {
  const trimmed = stored?.trim() ?? "";
  if (trimmed === "") return DEFAULT_MODEL_RECOMMENDATIONS_URL;
  try {
    const url = new URL(trimmed);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : DEFAULT_MODEL_RECOMMENDATIONS_URL;
  } catch {
    return DEFAULT_MODEL_RECOMMENDATIONS_URL;
  }
}
