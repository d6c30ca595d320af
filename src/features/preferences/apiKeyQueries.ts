// Whether the credential store holds a key for a provider. The query key
// shares the "settings" prefix so that refreshing all settings refreshes it.
import { useQuery } from "@tanstack/react-query";
import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapResult } from "./settingsStore";

export type ApiKeyProvider = "gemini" | "openai" | "anthropic" | "custom" | "custom_translation";

export const apiKeyQueryKey = (provider: string) => ["settings", "api-key", provider] as const;

export function useHasApiKey(provider: ApiKeyProvider, enabled = true) {
  return useQuery({
    queryKey: apiKeyQueryKey(provider),
    queryFn: async () => unwrapResult(await ipcCommands.hasApiKey(provider)),
    enabled,
    // Asking a locked store again only brings its unlock prompt back; the
    // credential-store banner offers the retry instead.
    retry: (failures, error) => !error.message.startsWith("secure storage locked:") && failures < 3,
  });
}

/** Name in the key field's label. */
export const API_KEY_LABEL_NAMES: Record<ApiKeyProvider | "ollama", string> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Gemini",
  ollama: "Ollama",
  custom: "Custom",
  custom_translation: "Translation server",
};

/** Name in the clear-key texts. */
export const PROVIDER_DISPLAY_NAMES_FOR_KEYS: Record<"openai" | "anthropic" | "gemini" | "ollama" | "custom", string> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Google Gemini",
  ollama: "Ollama",
  custom: "Custom",
};
