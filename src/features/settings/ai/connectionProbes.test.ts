import { afterEach, describe, expect, it, vi } from "vitest";
import { testOllamaServer, testOpenAiCompatibleServer } from "./connectionProbes";
import { keychainStoreName } from "./keychain";

type Route = (init: RequestInit | undefined) => Response | Promise<Response>;

/** A tiny stand-in for a model server: answers per URL, records requests. */
function fakeServer(routes: Record<string, Route>) {
  const requests: { url: string; init?: RequestInit }[] = [];
  const fetchFn = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    requests.push({ url, init });
    const route = routes[url];
    if (!route) return new Response("missing", { status: 404, statusText: "Not Found" });
    return route(init);
  }) as typeof fetch;
  return { fetch: fetchFn, requests };
}

const json = (body: unknown) => () => new Response(JSON.stringify(body), { status: 200 });

describe("testOpenAiCompatibleServer", () => {
  it("sends the stored key and finds the model", async () => {
    const server = fakeServer({ "http://h:8000/v1/models": json({ data: [{ id: "m1" }, { id: "m2" }] }) });
    const result = await testOpenAiCompatibleServer("http://h:8000/v1/", "custom", " m2 ", {
      fetch: server.fetch,
      readApiKey: async () => "sk-secret",
    });
    expect(result).toEqual({ status: "ok" });
    expect(server.requests[0]!.init?.headers).toEqual({ Authorization: "Bearer sk-secret" });
    expect(server.requests[0]!.init?.cache).toBe("no-store");
  });

  it("sends no Authorization header without a stored key", async () => {
    const server = fakeServer({ "http://h/v1/models": json([{ id: "a" }]) });
    await testOpenAiCompatibleServer("http://h/v1", "custom", "", {
      fetch: server.fetch,
      readApiKey: async () => null,
    });
    expect(server.requests[0]!.init?.headers).toEqual({});
  });

  it.each([
    ["a list without the model", { data: [{ id: "other" }] }, { status: "ok", missingModel: "m" }],
    ["a bare array without the model", [{ id: "other" }], { status: "ok", missingModel: "m" }],
    ["an empty list", { data: [] }, { status: "ok" }],
    ["an unexpected shape", { models: ["m"] }, { status: "ok" }],
  ])("answers %s", async (_name, body, expected) => {
    const server = fakeServer({ "http://h/v1/models": json(body) });
    const result = await testOpenAiCompatibleServer("http://h/v1", "custom", "m", {
      fetch: server.fetch,
      readApiKey: async () => null,
    });
    expect(result).toEqual(expected);
  });

  it("turns a failed status into an error result naming the address", async () => {
    const server = fakeServer({
      "http://h/v1/models": () => new Response("no", { status: 401, statusText: "Unauthorized" }),
    });
    const result = await testOpenAiCompatibleServer("http://h/v1", "custom", "m", {
      fetch: server.fetch,
      readApiKey: async () => "k",
    });
    expect(result).toMatchObject({ status: "error", kind: "auth" });
    expect(result !== "noBaseUrl" && result.status === "error" && result.detail).toContain(
      "HTTP 401 Unauthorized — GET http://h/v1/models",
    );
  });

  it.each([
    ["a refused connection", () => Promise.reject(new TypeError("Failed to fetch")), "network"],
    ["a missing endpoint", () => new Response("", { status: 404, statusText: "Not Found" }), "notFound"],
    ["an unreadable body", () => new Response("not json", { status: 200 }), "other"],
  ])("never rejects on %s", async (_name, route, kind) => {
    const server = fakeServer({ "http://h/v1/models": route });
    const result = await testOpenAiCompatibleServer("http://h/v1", "custom", "m", {
      fetch: server.fetch,
      readApiKey: async () => null,
    });
    expect(result).toMatchObject({ status: "error", kind });
  });

  it("reports a failed key read as an error result", async () => {
    const result = await testOpenAiCompatibleServer("http://h/v1", "custom", "m", {
      fetch: fakeServer({}).fetch,
      readApiKey: async () => {
        throw new Error("secure storage locked: keychain access was canceled");
      },
    });
    expect(result).toMatchObject({ status: "error" });
  });

  afterEach(() => vi.useRealTimers());

  it("gives up after the probe's deadline", async () => {
    vi.useFakeTimers();
    const hanging: typeof fetch = (_input, init) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const pending = testOpenAiCompatibleServer("http://h/v1", "custom", "m", {
      fetch: hanging,
      readApiKey: async () => null,
    });
    await vi.advanceTimersByTimeAsync(8000);
    const result = await pending;
    expect(result).toMatchObject({ status: "error" });
    expect(result !== "noBaseUrl" && result.status === "error" && result.detail).toMatch(/timed out/);
  });
});

describe("testOllamaServer", () => {
  const tags = json({ models: [{ name: "llava:latest" }, { name: "qwen2.5:3b" }] });

  it.each([
    ["an untagged name installed as latest", "llava", { status: "ok" }],
    ["an exact name", "qwen2.5:3b", { status: "ok" }],
    ["a missing model", "qwen2.5:7b", { status: "ok", missingModel: "qwen2.5:7b" }],
    ["no model", "  ", { status: "ok" }],
  ])("answers %s", async (_name, model, expected) => {
    const server = fakeServer({ "http://o:11434/api/version": json({ version: "0.7.0" }), "http://o:11434/api/tags": tags });
    expect(await testOllamaServer("http://o:11434/", model, { fetch: server.fetch })).toEqual(expected);
  });

  it("does not list models when no model is named", async () => {
    const server = fakeServer({ "http://o/api/version": json({ version: "1" }) });
    await testOllamaServer("http://o", null, { fetch: server.fetch });
    expect(server.requests.map((r) => r.url)).toEqual(["http://o/api/version"]);
  });

  it("reports a server that does not answer", async () => {
    const server = fakeServer({ "http://o/api/version": () => Promise.reject(new TypeError("Failed to fetch")) });
    expect(await testOllamaServer("http://o", "m", { fetch: server.fetch })).toMatchObject({ status: "error" });
  });
});

describe("keychainStoreName", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macOS Keychain"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows Credential Manager"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "OS keychain"],
  ])("%s", (agent, expected) => {
    expect(keychainStoreName(agent)).toBe(expected);
  });
});
