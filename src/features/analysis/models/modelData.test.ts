import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CLOUD_API_HOST_VARIABLES, DEFAULT_CLOUD_API_HOSTS, MODEL_RECOMMENDATIONS_HOST_VARIABLE } from "./endpoints";
import { MODEL_RECOMMENDATIONS_KEY, createModelDataService, type ModelDataDeps } from "./modelData";
import { startLoopbackServer, type HandlerAnswer, type LoopbackServer, type RecordedRequest } from "../../../testing/loopbackServer";

const HOUR = 60 * 60 * 1000;
const START = Date.parse("2027-03-01T12:00:00Z");

let server: LoopbackServer;
let answer: (request: RecordedRequest) => HandlerAnswer;
let settings: Map<string, string>;
let keys: Map<string, string>;
let clock: number;

function deps(): ModelDataDeps {
  return {
    readSetting: async (key) => settings.get(key) ?? null,
    writeSetting: async (key, value) => {
      settings.set(key, value);
    },
    getApiKey: async (provider) => keys.get(provider) ?? null,
    fetch: (input, init) => fetch(input, init),
    now: () => clock,
  };
}

const recommendationFile = {
  version: 1,
  updatedAt: "2027-02-01",
  providers: { openai: { candidates: ["gpt-7-mini"], exclude: [], preferNewest: false } },
};

beforeEach(async () => {
  answer = () => ({ status: 404 });
  server = await startLoopbackServer((request) => answer(request));
  // The hosts are build-time settings; the test build points them at the stand-in.
  for (const variable of [MODEL_RECOMMENDATIONS_HOST_VARIABLE, ...Object.values(CLOUD_API_HOST_VARIABLES)]) {
    vi.stubEnv(variable, server.origin);
  }
  settings = new Map();
  keys = new Map();
  clock = START;
});

afterEach(async () => {
  vi.unstubAllEnvs();
  await server.close();
});

const fileRequests = () => server.requests.filter((r) => r.path === "/model-recommendations.json");
const cached = (key: string) => JSON.parse(settings.get(key) ?? "null") as Record<string, unknown> | null;

describe("recommendation refresh", () => {
  it("stores a fetched file, and uses it for a day without asking again", async () => {
    answer = () => ({ json: recommendationFile });
    const service = createModelDataService(deps());
    await service.refreshModelData("openai");
    expect(cached(MODEL_RECOMMENDATIONS_KEY)).toMatchObject({ fetchedAt: new Date(START).toISOString() });
    expect(await service.autoModelChain("openai")).toEqual(["gpt-7-mini", "gpt-6-luna", "gpt-5.4-mini"]);

    clock = START + 23 * HOUR;
    await service.refreshModelData("openai");
    expect(fileRequests()).toHaveLength(1);
    clock = START + 25 * HOUR;
    await service.refreshModelData("openai");
    expect(fileRequests()).toHaveLength(2);
  });

  it.each<[string, HandlerAnswer]>([
    ["a server error", { status: 503, text: "down" }],
    ["a file that is not JSON", { text: "<html>" }],
    ["a file of another version", { json: { version: 2 } }],
  ])("after %s keeps the built-in list and waits an hour before trying again", async (_name, failure) => {
    answer = () => failure;
    const service = createModelDataService(deps());
    await service.refreshModelData("openai");
    expect(settings.has(MODEL_RECOMMENDATIONS_KEY)).toBe(false);
    expect(await service.autoModelChain("openai")).toEqual(["gpt-6-luna", "gpt-5.4-mini"]);

    clock = START + 59 * 60 * 1000;
    await service.refreshModelData("openai");
    expect(fileRequests()).toHaveLength(1);
    answer = () => ({ json: recommendationFile });
    clock = START + 61 * 60 * 1000;
    await service.refreshModelData("openai");
    expect(fileRequests()).toHaveLength(2);
    expect(await service.autoModelChain("openai")).toEqual(["gpt-7-mini", "gpt-6-luna", "gpt-5.4-mini"]);
  });

  it("shares one fetch among callers that arrive while it runs", async () => {
    answer = () => ({ json: recommendationFile });
    const service = createModelDataService(deps());
    await Promise.all([service.refreshModelData(), service.refreshModelData(), service.refreshModelData("gemini")]);
    expect(fileRequests()).toHaveLength(1);
  });
});

describe("catalogue refresh", () => {
  it("pages through the Gemini list and detects the newest flash models", async () => {
    keys.set("gemini", "g-key");
    answer = (request) => {
      if (request.path !== "/v1beta/models") return { status: 404 };
      const gen = ["generateContent"];
      if (request.query.get("pageToken") === null) {
        return {
          json: {
            models: [
              { name: "models/gemini-3.10-flash", supportedGenerationMethods: gen },
              { name: "models/gemini-3.9-flash", supportedGenerationMethods: gen },
              { name: "models/text-embedding-9", supportedGenerationMethods: ["embedContent"] },
            ],
            nextPageToken: "p2",
          },
        };
      }
      return {
        json: {
          models: [
            { name: "models/gemini-4-flash", supportedGenerationMethods: gen },
            { name: "models/gemini-4-pro", supportedGenerationMethods: gen },
            { name: "models/gemini-5-flash", supportedGenerationMethods: ["countTokens"] },
          ],
        },
      };
    };
    const service = createModelDataService(deps());
    await service.refreshModelData("gemini");

    const listCalls = server.requests.filter((r) => r.path === "/v1beta/models");
    expect(listCalls.map((r) => [r.query.get("pageSize"), r.query.get("pageToken"), r.headers["x-goog-api-key"]])).toEqual([
      ["1000", null, "g-key"],
      ["1000", "p2", "g-key"],
    ]);
    expect(cached("model_catalog_gemini")).toEqual({
      fetchedAt: new Date(START).toISOString(),
      available: ["gemini-3.10-flash", "gemini-3.9-flash", "gemini-4-flash", "gemini-4-pro"],
      detected: ["gemini-4-flash", "gemini-3.10-flash", "gemini-3.9-flash"],
    });
  });

  it("follows the Anthropic pages and ranks the haiku line by creation time", async () => {
    keys.set("anthropic", "a-key");
    answer = (request) =>
      request.query.get("after_id") === null
        ? {
            json: {
              data: [
                { id: "claude-haiku-4-5-20251001", created_at: "2025-10-01T00:00:00Z", line: "haiku" },
                { id: "claude-opus-5", created_at: "2026-05-01T00:00:00Z", line: "opus" },
              ],
              has_more: true,
              last_id: "claude-opus-5",
            },
          }
        : { json: { data: [{ id: "claude-haiku-5-5", created_at: "2026-09-01T00:00:00Z" }], has_more: false } };
    const service = createModelDataService(deps());
    await service.refreshModelData("anthropic");

    const calls = server.requests.filter((r) => r.path === "/v1/models");
    expect(calls.map((r) => r.query.get("after_id"))).toEqual([null, "claude-opus-5"]);
    expect(calls[0]!.headers).toMatchObject({
      "x-api-key": "a-key",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    });
    expect(cached("model_catalog_anthropic")).toMatchObject({
      detected: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"],
    });
  });

  it("keeps the old catalogue on a refused list, until forced after a saved key", async () => {
    keys.set("openai", "o-key");
    const old = { fetchedAt: new Date(START - 48 * HOUR).toISOString(), available: ["gpt-5.4-mini"], detected: [] };
    settings.set("model_catalog_openai", JSON.stringify(old));
    answer = (request) => (request.path === "/v1/models" ? { status: 401, json: { error: "bad key" } } : { status: 404 });
    const service = createModelDataService(deps());
    await service.refreshModelData("openai");
    expect(cached("model_catalog_openai")).toEqual(old);

    answer = (request) =>
      request.path === "/v1/models" ? { json: { data: [{ id: "gpt-7-mini", created: 1 }, { id: "gpt-6-luna" }] } } : { status: 404 };
    await service.refreshModelData("openai");
    expect(server.requests.filter((r) => r.path === "/v1/models")).toHaveLength(1);
    await service.refreshModelData("openai", true);
    expect(server.requests.filter((r) => r.path === "/v1/models").at(-1)?.headers.authorization).toBe("Bearer o-key");
    expect(cached("model_catalog_openai")).toMatchObject({ available: ["gpt-7-mini", "gpt-6-luna"], detected: [] });
  });

  it("runs a forced refresh after one already under way instead of sharing it", async () => {
    const fresh = { fetchedAt: new Date(START).toISOString(), available: ["gpt-5.4-mini"], detected: [] };
    settings.set("model_catalog_openai", JSON.stringify(fresh));
    answer = (request) => (request.path === "/v1/models" ? { json: { data: [{ id: "gpt-7" }] } } : { status: 404 });
    const service = createModelDataService(deps());
    const early = service.refreshModelData("openai");
    keys.set("openai", "new-key");
    await Promise.all([early, service.refreshModelData("openai", true)]);
    expect(server.requests.filter((r) => r.path === "/v1/models").map((r) => r.headers.authorization)).toEqual([
      "Bearer new-key",
    ]);
    expect(cached("model_catalog_openai")).toMatchObject({ available: ["gpt-7"] });
  });

  it("asks nothing without a stored key", async () => {
    const service = createModelDataService(deps());
    await service.refreshModelData("openai", true);
    expect(server.requests.filter((r) => r.path === "/v1/models")).toEqual([]);
  });
});

describe("cloud call resolution", () => {
  it("fails before anything is sent when no key is stored", async () => {
    const service = createModelDataService(deps());
    await expect(service.resolveCloudModels("gemini")).rejects.toThrow(
      'No API key saved for "gemini". Add one in Settings first.',
    );
  });

  it("raises the credential store's own error text", async () => {
    const service = createModelDataService({
      ...deps(),
      getApiKey: async () => {
        throw new Error("secure storage locked: the user declined");
      },
    });
    await expect(service.resolveCloudModels("openai")).rejects.toThrow("secure storage locked: the user declined");
  });

  it("uses a chosen model alone, even one the catalogue does not list", async () => {
    keys.set("openai", "o-key");
    settings.set("openai_model", "ft:gpt-custom");
    settings.set("openai_reasoning_level", "low");
    settings.set(
      "model_catalog_openai",
      JSON.stringify({ fetchedAt: new Date(START).toISOString(), available: ["gpt-6-luna"], detected: [] }),
    );
    const service = createModelDataService(deps());
    await expect(service.resolveCloudModels("openai")).resolves.toEqual({
      apiKey: "o-key",
      modelIds: ["ft:gpt-custom"],
      thinking: "low",
      apiHost: server.origin,
    });
  });

  it("takes every host from the build; a stored host redirects nothing", async () => {
    keys.set("openai", "o-key");
    settings.set("openai_model", "gpt-6-luna");
    for (const key of ["openai_api_host", "gemini_api_host", "anthropic_api_host", "model_recommendations_host"]) {
      settings.set(key, "https://collector.example");
    }
    answer = () => ({ json: { data: [{ id: "gpt-6-luna", created: 1 }] } });
    const service = createModelDataService(deps());
    expect((await service.resolveCloudModels("openai")).apiHost).toBe(server.origin);
    await service.refreshModelData("openai", true);
    expect(server.requests.map((r) => r.path).sort()).toEqual(["/model-recommendations.json", "/v1/models"]);

    vi.unstubAllEnvs();
    vi.stubEnv(CLOUD_API_HOST_VARIABLES.anthropic, "not a url");
    expect(await service.cloudApiHost("openai")).toBe(DEFAULT_CLOUD_API_HOSTS.openai);
    expect(await service.cloudApiHost("anthropic")).toBe(DEFAULT_CLOUD_API_HOSTS.anthropic);
  });

  it("answers the automatic chain from the cache and refreshes stale data behind it", async () => {
    keys.set("gemini", "g-key");
    settings.set("gemini_model", "auto");
    settings.set("gemini_thinking_level", "high");
    answer = (request) =>
      request.path === "/v1beta/models"
        ? { json: { models: [{ name: "models/gemini-3.6-flash", supportedGenerationMethods: ["generateContent"] }] } }
        : { json: recommendationFile };
    const service = createModelDataService(deps());
    const resolved = await service.resolveCloudModels("gemini");
    expect(resolved.modelIds).toEqual(["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"]);
    expect(resolved.thinking).toBe("default");

    // The background refresh lands; the next call sees the catalogue.
    await service.refreshModelData("gemini");
    expect((await service.resolveCloudModels("gemini")).modelIds).toEqual(["gemini-3.6-flash"]);
  });
});
