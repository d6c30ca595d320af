// Where the cloud model services and the maker's recommendation file live.
// Each is a setting so that a proxy or a regional host can stand in; an unset
// or unusable value means the public address.

import type { CloudVisionProvider } from "../providers";
import { checkBaseUrl } from "../../settings/ai/baseUrl";
import { SETTINGS_KEYS, apiHostSettingKey } from "../../settings/settingsStore";

/** Setting key of the host that publishes the recommendation file. */
export const MODEL_RECOMMENDATIONS_HOST_KEY = SETTINGS_KEYS.modelRecommendationsHost;
export const DEFAULT_MODEL_RECOMMENDATIONS_HOST = "https://corvana.app";
export const MODEL_RECOMMENDATIONS_PATH = "/model-recommendations.json";

/** Setting key of a provider's API host (scheme and host, without the API version path). */
export const cloudApiHostKey = (provider: CloudVisionProvider) => apiHostSettingKey(provider);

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

/** The recommendation file's address on the stored host, or on the maker's own. */
export function recommendationsUrlFrom(storedHost: string | null | undefined): string {
  const checked = checkBaseUrl(storedHost ?? "");
  return (checked.ok ? checked.url : DEFAULT_MODEL_RECOMMENDATIONS_HOST) + MODEL_RECOMMENDATIONS_PATH;
}
