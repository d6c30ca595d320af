// Where the cloud model services and the maker's recommendation file live.
// They are fixed when the front end is built, like every other outside
// endpoint: a stored value must never be able to send the user's keys to
// another host. A build (or a test) may point them at a proxy or a stand-in
// with the VITE_ variables below; an unset or unusable value means the public
// address.

import type { CloudVisionProvider } from "../providers";
import { checkBaseUrl } from "../../preferences";

type Env = Record<string, string | boolean | undefined>;

export const MODEL_RECOMMENDATIONS_HOST_VARIABLE = "VITE_MODEL_RECOMMENDATIONS_HOST";
export const DEFAULT_MODEL_RECOMMENDATIONS_HOST = "https://corvana.app";
export const MODEL_RECOMMENDATIONS_PATH = "/model-recommendations.json";

/** The build variable of a provider's API host (scheme and host, without the API version path). */
export const CLOUD_API_HOST_VARIABLES: Readonly<Record<CloudVisionProvider, string>> = {
  gemini: "VITE_GEMINI_API_HOST",
  openai: "VITE_OPENAI_API_HOST",
  anthropic: "VITE_ANTHROPIC_API_HOST",
};

export const DEFAULT_CLOUD_API_HOSTS: Readonly<Record<CloudVisionProvider, string>> = {
  gemini: "https://generativelanguage.googleapis.com",
  openai: "https://api.openai.com",
  anthropic: "https://api.anthropic.com",
};

function buildHost(env: Env, variable: string, fallback: string): string {
  const value = env[variable];
  const checked = checkBaseUrl(typeof value === "string" ? value : "");
  return checked.ok ? checked.url : fallback;
}

/** The provider's API host this build calls. */
export function cloudApiHost(provider: CloudVisionProvider, env: Env = import.meta.env as Env): string {
  return buildHost(env, CLOUD_API_HOST_VARIABLES[provider], DEFAULT_CLOUD_API_HOSTS[provider]);
}

/** The address of the recommendation file this build refreshes from. */
export function recommendationsUrl(env: Env = import.meta.env as Env): string {
  return (
    buildHost(env, MODEL_RECOMMENDATIONS_HOST_VARIABLE, DEFAULT_MODEL_RECOMMENDATIONS_HOST) + MODEL_RECOMMENDATIONS_PATH
  );
}
