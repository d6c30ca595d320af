// What the reporter adds about the application's own state to each report:
// which model setup and sync were in use, and the interface language and theme.

import { ipcCommands } from "../../ipc/bindings.generated";
import { SYNC_PROVIDERS } from "../sync/providers";

async function setting(key: string): Promise<string | null> {
  const result = await ipcCommands.getAppSetting(key);
  return result.status === "ok" ? result.data : null;
}

function uiLanguage(): string | null {
  try {
    const stored = localStorage.getItem("uiLanguage");
    if (stored) return stored;
  } catch {
    // local storage unavailable: fall back to the document
  }
  return typeof document !== "undefined" && document.documentElement.lang ? document.documentElement.lang : null;
}

function darkTheme(): boolean | null {
  if (typeof document === "undefined") return null;
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === null ? null : theme === "dark";
}

export async function collectAppContext(): Promise<Record<string, unknown>> {
  const stored = await setting("vision_provider").catch(() => null);
  const provider =
    stored === "openai" || stored === "anthropic" || stored === "ollama" || stored === "custom" ? stored : "gemini";
  let model: string | null;
  let fallbackEnabled = false;
  if (provider === "ollama" || provider === "custom") {
    model = (await setting(provider === "ollama" ? "ollama_model" : "custom_model").catch(() => null)) || null;
  } else {
    const chosen = (await setting(`${provider}_model`).catch(() => null))?.trim() ?? "";
    fallbackEnabled = chosen === "" || chosen === "auto";
    model = fallbackEnabled ? "auto" : chosen;
  }
  const connected: string[] = [];
  for (const { id } of SYNC_PROVIDERS) {
    const result = await ipcCommands.hasSyncRefreshToken(id).catch(() => null);
    if (result?.status === "ok" && result.data) connected.push(id);
  }
  return {
    ai: { provider, model, fallback_enabled: fallbackEnabled },
    sync: { enabled: connected.length > 0, providers: connected },
    ui: { language: uiLanguage(), dark_theme: darkTheme() },
  };
}
