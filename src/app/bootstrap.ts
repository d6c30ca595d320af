// Start-up work that must not hold back the first render: error reporting is
// armed before React draws, and its consent and fixed context follow once the
// back end has answered.

import { ipcCommands, type RuntimeInfo } from "../ipc/bindings.generated";
import { setIpcErrorReporter } from "../ipc/errorReporting";
import { serveToken } from "../ipc/bridge";
import { errorReporter, maskSecretsInConsole, rememberSecret } from "../features/errorReporting";
import { SYNC_PROVIDERS } from "../features/sync";
import { UI_LANGUAGE_STORAGE_KEY } from "../shared/i18n";
import { setReportCapture } from "../shared/reporting";

const HOSTED_MODEL_KEYS: Record<string, string> = {
  gemini: "gemini_model",
  openai: "openai_model",
  anthropic: "anthropic_model",
};
const LOCAL_MODEL_KEYS: Record<string, string> = {
  ollama: "ollama_model",
  custom: "custom_model",
};

export interface ErrorReportContext {
  ai: { provider: string; model: string | null; fallback_enabled: boolean };
  sync: { providers: string[]; enabled: boolean };
  ui: { language: string | null; dark_theme: boolean | null };
}

/** A setting for the report; any failure counts as unset. */
async function readSettingQuietly(key: string): Promise<string | null> {
  try {
    const result = await ipcCommands.getAppSetting(key);
    return result.status === "ok" ? result.data : null;
  } catch {
    return null;
  }
}

export async function readVisionModelContext(): Promise<ErrorReportContext["ai"]> {
  const stored = await readSettingQuietly("vision_provider");
  const provider = stored === null || stored === "" ? "gemini" : stored;
  const hostedKey = HOSTED_MODEL_KEYS[provider];
  if (hostedKey !== undefined) {
    const model = await readSettingQuietly(hostedKey);
    const auto = model === null || model === "" || model === "auto";
    return { provider, model: auto ? "auto" : model, fallback_enabled: auto };
  }
  const localKey = LOCAL_MODEL_KEYS[provider];
  if (localKey !== undefined) {
    const model = await readSettingQuietly(localKey);
    return { provider, model: model === null || model === "" ? null : model, fallback_enabled: false };
  }
  return { provider, model: null, fallback_enabled: false };
}

async function hasRefreshTokenQuietly(provider: string): Promise<boolean> {
  try {
    const result = await ipcCommands.hasSyncRefreshToken(provider);
    return result.status === "ok" && result.data === true;
  } catch {
    return false;
  }
}

function readUiLanguage(): string | null {
  try {
    const stored = window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY);
    if (stored !== null) return stored;
  } catch {
    return null;
  }
  try {
    return document.documentElement.getAttribute("lang");
  } catch {
    return null;
  }
}

function readDarkTheme(): boolean | null {
  try {
    const theme = document.documentElement.getAttribute("data-theme");
    return theme === null ? null : theme === "dark";
  } catch {
    return null;
  }
}

export async function collectErrorReportContext(): Promise<ErrorReportContext> {
  const [ai, tokens] = await Promise.all([
    readVisionModelContext(),
    Promise.all(SYNC_PROVIDERS.map((provider) => hasRefreshTokenQuietly(provider.id))),
  ]);
  const providers = SYNC_PROVIDERS.filter((_, index) => tokens[index]).map((p) => p.id);
  return {
    ai,
    sync: { providers, enabled: providers.length > 0 },
    ui: { language: readUiLanguage(), dark_theme: readDarkTheme() },
  };
}

/** Connects the frame's and the IPC layer's failure hooks to the reporter. */
export function connectErrorReporter(): void {
  setReportCapture((error, context, level) => {
    errorReporter.captureException(error, context, level);
  });
  setIpcErrorReporter((error, context) => {
    errorReporter.captureException(error, { ...context }, "error");
  });
}

export async function bootstrap(): Promise<void> {
  // The browser host's token rides in the addresses of pictures and events:
  // an error text quoting one must not carry it anywhere.
  rememberSecret(serveToken());
  maskSecretsInConsole();
  errorReporter.init();
  connectErrorReporter();
  errorReporter.setContextCollector(collectErrorReportContext);

  const [runtime, optIn] = await Promise.allSettled([
    ipcCommands.getRuntimeInfo(),
    ipcCommands.getAppSetting("error_reporting_opted_in"),
  ]);
  if (runtime.status === "fulfilled") {
    errorReporter.setContext({ ...(runtime.value as RuntimeInfo) });
  }
  const optedIn =
    optIn.status === "fulfilled" &&
    optIn.value.status === "ok" &&
    optIn.value.data === "true";
  errorReporter.setEnabled(optedIn);
}
