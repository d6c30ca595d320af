import { afterEach, describe, expect, it } from "vitest";

import { startLoopbackServer, type LoopbackServer } from "../../../testing/loopbackServer";
import { listLoadedOllamaModels, resolveInstalledOllamaModel, unloadOllamaModel } from "./client";

let server: LoopbackServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
});

async function ollama(psAnswer: { status?: number; json?: unknown }, generateStatus = 200) {
  server = await startLoopbackServer((request) => {
    if (request.path === "/api/ps") return psAnswer;
    if (request.path === "/api/generate") return { status: generateStatus, json: {} };
    if (request.path === "/api/tags") return { status: 500, text: "broken" };
    return { status: 404 };
  });
  return server;
}

describe("loaded Ollama models", () => {
  it("lists names, falling back to the model field and dropping empty ones", async () => {
    const s = await ollama({ json: { models: [{ name: "a:1" }, { model: "b:latest" }, { name: "" }, {}] } });
    await expect(listLoadedOllamaModels(s.origin)).resolves.toEqual(["a:1", "b:latest"]);
  });

  it("fails with the status of a refused list", async () => {
    const s = await ollama({ status: 502 });
    await expect(listLoadedOllamaModels(s.origin)).rejects.toThrow("Ollama /api/ps returned 502");
  });

  it.each<[string, { status?: number; json?: unknown }, number, boolean, unknown]>([
    ["unloads the loaded name equal in short form", { json: { models: [{ name: "Moondream:latest" }] } }, 200, true, { model: "Moondream:latest", keep_alive: 0 }],
    ["answers false when the server refuses", { json: { models: [{ name: "moondream:latest" }] } }, 500, false, { model: "moondream:latest", keep_alive: 0 }],
    ["answers false and sends nothing when it is not loaded", { json: { models: [{ name: "llava:7b" }] } }, 200, false, undefined],
    ["answers false when the list fails", { status: 500 }, 200, false, undefined],
  ])("%s", async (_name, ps, generateStatus, expected, body) => {
    const s = await ollama(ps, generateStatus);
    await expect(unloadOllamaModel(s.origin, "moondream")).resolves.toBe(expected);
    const generate = s.requests.find((r) => r.path === "/api/generate");
    expect(generate ? JSON.parse(generate.body) : undefined).toEqual(body);
  });

  it("keeps the configured name when the installed list cannot be read", async () => {
    const s = await ollama({ json: {} });
    await expect(resolveInstalledOllamaModel(s.origin, "qwen2.5vl")).resolves.toBe("qwen2.5vl");
  });
});
