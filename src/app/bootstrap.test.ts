// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { errorReporter } from "../features/errorReporting";
import { bootstrap, collectErrorReportContext, connectErrorReporter } from "./bootstrap";
import { reportError, setReportCapture } from "../shared/reporting";
import { setIpcErrorReporter } from "../ipc/errorReporting";
import { installFakeBackend } from "../testing/fakeTransport";

function settings(values: Record<string, string | Error>) {
  return ({ key }: Record<string, unknown>) => {
    const value = values[key as string];
    if (value instanceof Error) throw `database error: ${value.message}`;
    return value ?? null;
  };
}

describe("collectErrorReportContext", () => {
  beforeEach(() => {
    window.localStorage.clear();
    document.documentElement.setAttribute("lang", "en");
    document.documentElement.setAttribute("data-theme", "dark");
  });

  it.each([
    ["nothing stored", {}, { provider: "gemini", model: "auto", fallback_enabled: true }],
    [
      "an OpenAI model",
      { vision_provider: "openai", openai_model: "gpt-x" },
      { provider: "openai", model: "gpt-x", fallback_enabled: false },
    ],
    [
      "an explicit auto",
      { vision_provider: "anthropic", anthropic_model: "auto" },
      { provider: "anthropic", model: "auto", fallback_enabled: true },
    ],
    ["Ollama without a model", { vision_provider: "ollama" }, { provider: "ollama", model: null, fallback_enabled: false }],
    [
      "a custom server",
      { vision_provider: "custom", custom_model: "m" },
      { provider: "custom", model: "m", fallback_enabled: false },
    ],
    ["an unreadable provider", { vision_provider: new Error("x") }, { provider: "gemini", model: "auto", fallback_enabled: true }],
    ["an unknown provider", { vision_provider: "other" }, { provider: "other", model: null, fallback_enabled: false }],
  ])("%s", async (_label, values, ai) => {
    installFakeBackend({
      get_app_setting: settings(values as Record<string, string | Error>),
      has_sync_refresh_token: false,
    });
    const context = await collectErrorReportContext();
    expect(context.ai).toEqual(ai);
  });

  it("lists connected sync providers and reads the interface state from the page", async () => {
    window.localStorage.setItem("uiLanguage", "ja");
    document.documentElement.removeAttribute("data-theme");
    installFakeBackend({ get_app_setting: null, has_sync_refresh_token: true });
    const context = await collectErrorReportContext();
    expect(context.sync).toEqual({ providers: ["google_drive"], enabled: true });
    expect(context.ui).toEqual({ language: "ja", dark_theme: null });
  });

  it("a failing token check counts as not connected and the language falls back to the document", async () => {
    installFakeBackend({
      get_app_setting: null,
      has_sync_refresh_token: () => {
        throw "secure storage locked: keychain access was canceled";
      },
    });
    const context = await collectErrorReportContext();
    expect(context.sync).toEqual({ providers: [], enabled: false });
    expect(context.ui).toEqual({ language: "en", dark_theme: true });
  });
});

describe("bootstrap", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["true", true],
    ["TRUE", false],
    [null, false],
  ])("opt-in %j sets consent %s after handing over the runtime information", async (stored, consent) => {
    const setContext = vi.spyOn(errorReporter, "setContext");
    const setEnabled = vi.spyOn(errorReporter, "setEnabled");
    const runtime = { platform: "linux", arch: "x86_64", appVersion: "0.1.0", totalRamGb: 16 };
    installFakeBackend({ get_runtime_info: runtime, get_app_setting: stored });
    await bootstrap();
    expect(setContext).toHaveBeenCalledWith(runtime);
    expect(setEnabled).toHaveBeenCalledWith(consent);
  });

  it("a failed setting read counts as not opted in; a missing runtime leaves the context alone", async () => {
    const setContext = vi.spyOn(errorReporter, "setContext");
    const setEnabled = vi.spyOn(errorReporter, "setEnabled");
    installFakeBackend({
      get_runtime_info: () => Promise.reject(new Error("bridge down")),
      get_app_setting: () => {
        throw "database pool error: timed out";
      },
    });
    await bootstrap();
    expect(setContext).not.toHaveBeenCalled();
    expect(setEnabled).toHaveBeenCalledWith(false);
  });
});

describe("connectErrorReporter", () => {
  afterEach(() => {
    setReportCapture(null);
    setIpcErrorReporter(null);
    vi.restoreAllMocks();
  });

  it.each(["fatal", "error"] as const)("a %s report of the frame reaches the reporter at that level", (level) => {
    const capture = vi.spyOn(errorReporter, "captureException").mockImplementation(() => undefined);
    connectErrorReporter();
    const error = new Error("render failed");
    reportError(error, { source: "error-boundary" }, level);
    expect(capture).toHaveBeenCalledWith(error, { source: "error-boundary" }, level);
  });
});
