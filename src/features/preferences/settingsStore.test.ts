import { afterEach, describe, expect, it, vi } from "vitest";

import { setIpcErrorReporter } from "../../ipc/errorReporting";
import {
  resetSecureStorageUnlockStateForTests,
  secureStorageUnlockState,
} from "../../ipc/secureStorageUnlockState";
import { failed, installFakeBackend, ok } from "../../testing/fakeTransport";
import {
  SETTINGS_KEYS,
  modelSettingKey,
  parseDecomposeTagDensity,
  parseDefaultOffFlag,
  parseDefaultOnFlag,
  parseGeminiRateTier,
  parseHostedModel,
  parseOllamaBaseUrl,
  parseVisionImageResolution,
  parseVisionProvider,
  readAppSetting,
  reasoningSettingKey,
  unwrapResult,
  writeAppSetting,
} from "./settingsStore";

describe("flag rules", () => {
  it.each([
    [null, true, false],
    ["true", true, true],
    ["false", false, false],
    ["TRUE", true, false],
    ["", true, false],
    ["no", true, false],
  ])("%j reads as on=%s for default-on and on=%s for default-off", (value, on, off) => {
    expect(parseDefaultOnFlag(value)).toBe(on);
    expect(parseDefaultOffFlag(value)).toBe(off);
  });
});

describe("choice parsing", () => {
  it.each([
    [parseGeminiRateTier, "Paid", "free"],
    [parseGeminiRateTier, "paid", "paid"],
    [parseVisionImageResolution, "max", "fast"],
    [parseVisionImageResolution, "quality", "quality"],
    [parseDecomposeTagDensity, null, "standard"],
    [parseDecomposeTagDensity, "exhaustive", "exhaustive"],
    [parseVisionProvider, "", "gemini"],
    [parseVisionProvider, "ollama", "ollama"],
    [parseVisionProvider, "bogus", "gemini"],
    [parseHostedModel, null, "auto"],
    [parseHostedModel, " gpt-x ", "gpt-x"],
    [parseOllamaBaseUrl, "", "http://127.0.0.1:11434"],
  ] as const)("%o(%j) is %j", (parse, value, expected) => {
    expect((parse as (v: string | null) => string)(value)).toBe(expected);
  });

  it("names the provider-dependent keys", () => {
    expect(modelSettingKey("openai")).toBe("openai_model");
    expect(reasoningSettingKey("gemini")).toBe("gemini_thinking_level");
    expect(reasoningSettingKey("anthropic")).toBe("anthropic_reasoning_level");
  });

  it.each(["gemini", "openai", "anthropic"] as const)("every fixed key of %s is in the catalogue", (provider) => {
    const catalogue: readonly string[] = Object.values(SETTINGS_KEYS);
    for (const key of [modelSettingKey(provider), reasoningSettingKey(provider)]) {
      expect(catalogue).toContain(key);
    }
  });
});

describe("unwrapResult", () => {
  afterEach(() => {
    setIpcErrorReporter(null);
    resetSecureStorageUnlockStateForTests();
  });

  it("answers the data of a success", () => {
    expect(unwrapResult(ok(null))).toBeNull();
    expect(unwrapResult(ok("x"))).toBe("x");
  });

  it.each([
    ["secure storage locked: keychain access was canceled", "canceled", null],
    ["database error: disk full", "unknown", "database error"],
    ["secure storage error: broken", "unavailable", "secure storage error"],
    ["invalid input: name is empty", "unknown", null],
    ["not found: persona", "unknown", null],
  ])("%j: status %s, reported kind %j, thrown with its text", (text, status, kind) => {
    const reporter = vi.fn();
    setIpcErrorReporter(reporter);
    expect(() => unwrapResult(failed(text))).toThrow(text);
    expect(secureStorageUnlockState.getSnapshot().status).toBe(status);
    if (kind === null) expect(reporter).not.toHaveBeenCalled();
    else expect(reporter).toHaveBeenCalledWith(expect.any(Error), { source: "ipc", backendErrorKind: kind });
  });
});

describe("direct reads and writes", () => {
  it("reads null for a missing key, writes text and surfaces failures", async () => {
    const store = new Map<string, string>();
    const backend = installFakeBackend({
      get_app_setting: ({ key }: Record<string, unknown>) => store.get(key as string) ?? null,
      set_app_setting: ({ key, value }: Record<string, unknown>) => {
        // A failed command rejects with its bare error text.
        if (key === "broken") throw "database error: locked";
        store.set(key as string, value as string);
        return null;
      },
    });
    expect(await readAppSetting("never_stored")).toBeNull();
    await writeAppSetting("auto_decompose", "false");
    expect(await readAppSetting("auto_decompose")).toBe("false");
    await expect(writeAppSetting("broken", "x")).rejects.toThrow("database error: locked");
    expect(backend.callsOf("set_app_setting")[0]).toEqual({ key: "auto_decompose", value: "false" });
  });
});
