import { describe, expect, it } from "vitest";
import { splitChunkTags } from "./splitChunkTags";
import { ANALYSIS_TAG_KEYS, CATEGORY_TABLE, categoryLabel, categoryPriority, categoryShortLabel } from "./categories";
import { analysisScope } from "./analysisScope";
import { HttpStatusError, classifyAiError, markAllModelsBusy, redactErrorText } from "./connectionErrors";
import {
  findCatalogModel,
  fitsOnDisk,
  isVisionModelName,
  matchesCatalogModel,
  ollamaVisionModels,
  recommendOllamaModel,
  resolveOllamaModel,
} from "./ollama/catalog";
import type { OllamaInstalledModel } from "./ollama/catalog";

describe("splitChunkTags", () => {
  it.each([
    ["red hat, blue coat", ["red hat", "blue coat"]],
    ["  smile!!, ...wave?;  ,, ", ["smile", "wave"]],
    ["Red Hat, red hat, RED HAT", ["Red Hat"]],
    ["16:9 landscape, a.b", ["16:9 landscape", "a.b"]],
    ["", []],
    [" . , ;", []],
  ])("%j", (text, tags) => {
    expect(splitChunkTags(text)).toEqual(tags);
  });
});

describe("categories", () => {
  it("upper-cased analysis keys are all table categories", () => {
    expect(ANALYSIS_TAG_KEYS).toHaveLength(17);
    for (const key of ANALYSIS_TAG_KEYS) expect(CATEGORY_TABLE[key.toUpperCase()]).toBeDefined();
  });

  it.each([
    ["SUBJECT", 1],
    [" hair_style ", 2],
    ["expression", 3],
    ["LIGHTING_COLOR", 4],
    ["UNKNOWN", 5],
    [null, 5],
  ])("priority of %j is %d", (category, tier) => {
    expect(categoryPriority(category)).toBe(tier);
  });

  it.each([
    // category, texts, locale, display
    ["HAIR_STYLE", { hairStyle: "헤어 스타일" }, "ko", "Hair Style · 헤어 스타일"],
    ["HAIR_STYLE", { hairStyle: "hair style " }, "es", "Hair Style"],
    ["HAIR_STYLE", { hairStyle: "헤어 스타일" }, "en", "Hair Style"],
    ["MY_OWN", { custom: "x" }, "ko", "MY_OWN"],
    [null, { custom: "사용자 정의" }, "ko", "Custom · 사용자 정의"],
  ])("label of %j", (category, texts, locale, display) => {
    expect(categoryLabel(category, texts, locale).display).toBe(display);
  });

  it("short labels fall back to the key and to Custom", () => {
    expect(categoryShortLabel("ENVIRONMENT")).toBe("Env");
    expect(categoryShortLabel("MY_OWN")).toBe("MY_OWN");
    expect(categoryShortLabel(undefined)).toBe("Custom");
  });
});

describe("analysisScope", () => {
  it.each([
    ["no persona", [], 17],
    ["a persona covering everything", [{ targetCategories: ["HAIR_STYLE"] }, { targetCategories: null }], 17],
    ["joined scopes plus SUBJECT", [{ targetCategories: ["hair_style"] }, { targetCategories: ["ENVIRONMENT"] }], 3],
  ])("%s", (_name, personas, count) => {
    const scope = analysisScope(personas);
    expect(scope).toHaveLength(count);
    expect(scope).toContain("SUBJECT");
  });
});

describe("classifyAiError", () => {
  const withBody = (status: number, message: string, responseBody = "") =>
    Object.assign(new Error(message), { name: "AI_APICallError", statusCode: status, responseBody });

  it.each([
    ["401 status", new HttpStatusError(401), "auth"],
    ["forbidden text", new Error("Forbidden"), "auth"],
    ["plain 404", new HttpStatusError(404), "notFound"],
    ["retired model", withBody(404, "Not Found", '{"error":"model gemini-1 not found"}'), "modelRetired"],
    ["all busy", markAllModelsBusy(withBody(503, "Service Unavailable")), "allModelsBusy"],
    ["zero quota", withBody(429, "Too Many Requests", "quota limit: 0"), "noQuota"],
    ["per-day quota", withBody(429, "Too Many Requests", "GenerateRequestsPerDay"), "dailyQuota"],
    ["rate limit", withBody(429, "Too Many Requests"), "rateLimited"],
    ["overloaded", withBody(529, "Overloaded"), "overloaded"],
    ["failed fetch", new TypeError("Failed to fetch"), "network"],
    ["refused", new Error("connect ECONNREFUSED 127.0.0.1:11434"), "network"],
  ])("%s", (_name, error, kind) => {
    expect(classifyAiError(error)?.kind).toBe(kind);
  });

  it("answers nothing for an unrecognised failure, and a network word with a status is no network error", () => {
    expect(classifyAiError(new Error("schema mismatch"))).toBeNull();
    expect(classifyAiError(withBody(400, "fetch failed"))).toBeNull();
  });

  it("the detail is the masked cause chain", () => {
    const cause = new Error("at /home/alice/app with key sk-abcdefghijklmnop");
    const error = new TypeError("Failed to fetch", { cause });
    expect(classifyAiError(error)?.detail).toBe(
      "TypeError: Failed to fetch <- Error: at <path> with key <redacted-key>",
    );
  });
});

describe("redactErrorText", () => {
  it("masks paths, keys and bearer tokens and cuts long texts", () => {
    const text = redactErrorText(
      new Error("C:\\Users\\bob\\x.png AIzaSyA1234567890abc Authorization: Bearer abc.def-ghi"),
    );
    expect(text).toBe("<path> <redacted-key> Authorization: Bearer <redacted-token>");
    const long = redactErrorText(new Error("x".repeat(400)));
    expect(long).toBe(`${"x".repeat(300)}… (truncated)`);
  });
});

describe("Ollama catalogue", () => {
  const installed = (...names: [string, number][]): OllamaInstalledModel[] =>
    names.map(([name, sizeBytes]) => ({ name, sizeBytes, digest: "", modifiedAt: "" }));

  it.each([
    ["exact tag", "qwen2.5vl:3b", installed(["qwen2.5vl:3b", 1], ["qwen2.5vl:7b", 2]), "qwen2.5vl:3b", "exact"],
    ["bare name → latest variant's tag", "qwen2.5vl", installed(["qwen2.5vl:7b", 2], ["qwen2.5vl:3b", 1]), "qwen2.5vl:7b", "latest-alias"],
    ["variant tag → installed latest", "qwen2.5vl:7b", installed(["Qwen2.5VL:latest", 2]), "Qwen2.5VL:latest", "latest-alias"],
    ["preferred catalogue tag", "qwen2.5vl", installed(["qwen2.5vl:3b", 1], ["qwen2.5vl:32b", 9]), "qwen2.5vl:3b", "base"],
    ["smallest of an unknown base", "llava", installed(["llava:13b", 13], ["llava:7b", 7]), "llava:7b", "base"],
    ["unknown size sorts last", "llava", installed(["llava:a", 0], ["llava:b", 7]), "llava:b", "base"],
    ["nothing installed", "minicpm-v", [], "minicpm-v", "none"],
    ["other tag not installed", "llava:34b", installed(["llava:7b", 7]), "llava:34b", "none"],
  ])("%s", (_name, stored, models, name, match) => {
    expect(resolveOllamaModel(stored, models)).toEqual({ name, match });
  });

  it.each([
    [{ totalRamGb: 8, gpuVramGb: null, availableDiskGb: 20 }, "qwen2.5vl:3b"],
    [{ totalRamGb: 32, gpuVramGb: 0, availableDiskGb: 5 }, "qwen2.5vl:3b"],
    [{ totalRamGb: 8, gpuVramGb: 8, availableDiskGb: 100 }, "qwen2.5vl:7b"],
    [{ totalRamGb: 64, availableDiskGb: 100 }, "llama3.2-vision:11b"],
    [{ totalRamGb: 4, availableDiskGb: 1 }, "moondream:latest"],
  ])("recommends for %j", (figures, name) => {
    expect(recommendOllamaModel(figures)).toBe(name);
  });

  it("fitsOnDisk keeps 1.5 GB spare", () => {
    expect(fitsOnDisk(3.2, 4.7)).toBe(true);
    expect(fitsOnDisk(3.2, 4.69)).toBe(false);
  });

  it.each([
    ["llama3.2-vision:11b", true],
    [" Qwen2.5VL:7b ", true],
    ["moondream", true],
    ["llava:7b", true],
    ["MiniCPM-V", true],
    ["llama3.1:8b", false],
  ])("isVisionModelName(%j)", (name, expected) => {
    expect(isVisionModelName(name)).toBe(expected);
  });

  it("matches installed names to catalogue entries", () => {
    const [moondream, qwen3b] = ollamaVisionModels;
    expect(matchesCatalogModel(moondream!, "moondream")).toBe(true);
    expect(matchesCatalogModel(moondream!, "Moondream:LATEST")).toBe(true);
    expect(matchesCatalogModel(moondream!, "moondream:1.8b")).toBe(false);
    expect(matchesCatalogModel(qwen3b!, "qwen2.5vl:3b")).toBe(true);
    expect(matchesCatalogModel(qwen3b!, "qwen2.5vl")).toBe(false);
  });

  it.each([
    ["minicpm-v", "minicpm-v:latest"],
    ["qwen2.5vl", "qwen2.5vl:7b"],
    ["qwen2.5vl:3b", "qwen2.5vl:3b"],
    ["llama3.2-vision", "llama3.2-vision:11b"],
    ["qwen2.5vl:32b", undefined],
    ["llava", undefined],
  ])("findCatalogModel(%j)", (name, expected) => {
    expect(findCatalogModel(name)?.name).toBe(expected);
  });
});

import { visionProviderStatus } from "./useVisionProviderStatus";

describe("visionProviderStatus", () => {
  const base = {
    provider: null,
    ollamaRunning: false,
    ollamaModel: null,
    customBaseUrl: null,
    customModel: null,
    hasKey: false,
    cloudModel: null,
  };
  it.each([
    [{}, "Cloud · Missing Key", false],
    [{ hasKey: true }, "Cloud · Google Gemini / auto", true],
    [{ provider: "openai", hasKey: true, cloudModel: "gpt-5.4-mini" }, "Cloud · OpenAI / gpt-5.4-mini", true],
    [{ provider: "ollama" }, "Local · Disconnected", false],
    [{ provider: "ollama", ollamaRunning: true }, "Local · Ollama / no model set", true],
    [{ provider: "ollama", ollamaRunning: true, ollamaModel: "moondream" }, "Local · Ollama / moondream", true],
    [{ provider: "custom", customBaseUrl: "http://box:8080/v1", customModel: "m" }, "Custom · box:8080 / m", true],
    [{ provider: "custom", customBaseUrl: "box:8080", customModel: "m" }, "Custom · Not configured", false],
  ])("%j", (input, label, connected) => {
    expect(visionProviderStatus({ ...base, ...input })).toMatchObject({ label, connected });
  });
});
