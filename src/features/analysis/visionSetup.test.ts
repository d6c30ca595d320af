import { describe, expect, it } from "vitest";
import { checkVisionSetup, type VisionSetupReads } from "./visionSetup";
import type { VisionProvider } from "./providers";

function reads(settings: Record<string, string>, keys: string[] = []): VisionSetupReads {
  return {
    readSetting: async (key) => settings[key] ?? null,
    hasApiKey: async (provider) => keys.includes(provider),
  };
}

describe("checkVisionSetup", () => {
  it.each<[string, VisionProvider, VisionSetupReads, string | null]>([
    ["cloud key stored", "openai", reads({}, ["openai"]), null],
    ["cloud key missing", "anthropic", reads({}, ["openai"]), "missingKey"],
    ["no Ollama model", "ollama", reads({ ollama_model: "  " }), "ollamaNoModel"],
    ["text-only Ollama model", "ollama", reads({ ollama_model: "llama3.1:8b" }), "ollamaTextModel"],
    ["vision Ollama model", "ollama", reads({ ollama_model: "qwen2.5vl:7b" }), null],
    ["custom without address", "custom", reads({ custom_model: "m" }), "customNoUrl"],
    ["custom with a query", "custom", reads({ custom_base_url: "http://h/v1?x=1", custom_model: "m" }), "customBadUrl"],
    ["custom without model", "custom", reads({ custom_base_url: "http://localhost:8080/v1" }), "customNoModel"],
    ["custom ready", "custom", reads({ custom_base_url: "http://localhost:8080/v1", custom_model: "m" }), null],
  ])("%s", async (_name, provider, fake, kind) => {
    const problem = await checkVisionSetup(provider, undefined, fake);
    expect(problem?.kind ?? null).toBe(kind);
  });

  it("titles a missing key apart and fills the provider and the address problem", async () => {
    const missing = await checkVisionSetup("gemini", undefined, reads({}));
    expect(missing).toMatchObject({ title: "API key required" });
    expect(missing?.message).toContain("Google Gemini");
    const badUrl = await checkVisionSetup("custom", undefined, reads({ custom_base_url: "ftp://h", custom_model: "m" }));
    expect(badUrl?.title).toBe("AI setup required");
    expect(badUrl?.message).toContain("http://");
    expect(badUrl?.message).not.toContain("{{");
  });

  it.each([
    ["http://h/v1?x=1", "The Custom provider's Base URL isn't valid: must not contain a ?query"],
    ["ftp://h", "The Custom provider's Base URL isn't valid: must start with http:// or https://"],
    ["http://u:p@h/v1", "The Custom provider's Base URL isn't valid: must not contain a username or password — put the key in the API key field"],
  ])("words the address problem of %s as the server settings do", async (url, message) => {
    const problem = await checkVisionSetup("custom", undefined, reads({ custom_base_url: url, custom_model: "m" }));
    expect(problem?.message).toBe(message);
  });
});
