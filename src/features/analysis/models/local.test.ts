import { generateText } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBackend } from "../fakeBackend";
import {
  OLLAMA_IDLE_UNLOAD_MS,
  cancelOllamaVisionUnload,
  customVisionModel,
  localVisionModel,
  openAiCompatibleChatModel,
  scheduleOllamaVisionUnload,
} from "./local";
import { startLoopbackServer, type LoopbackServer, type RecordedRequest } from "../../../testing/loopbackServer";

let server: LoopbackServer;
let loaded: string[];

function answer(request: RecordedRequest) {
  switch (request.path) {
    case "/api/tags":
      return {
        json: {
          models: [
            { name: "qwen2.5vl:3b", size: 3_000 },
            { name: "qwen2.5vl:7b", size: 6_000 },
            { name: "gemma3:4b", size: 4_000 },
          ],
        },
      };
    case "/api/ps":
      return { json: { models: loaded.map((name) => ({ name })) } };
    case "/api/generate":
      return { json: { done: true } };
    case "/v1/responses":
      return {
        json: {
          id: "r",
          object: "response",
          created_at: 1,
          status: "completed",
          model: JSON.parse(request.body).model,
          output: [{ type: "message", id: "m", role: "assistant", status: "completed", content: [{ type: "output_text", text: "ok", annotations: [] }] }],
          usage: { input_tokens: 1, output_tokens: 1, total_tokens: 2 },
        },
      };
    default:
      if (request.path.endsWith("/chat/completions")) {
        return {
          json: {
            id: "c",
            object: "chat.completion",
            created: 1,
            model: JSON.parse(request.body).model,
            choices: [{ index: 0, message: { role: "assistant", content: "ok" }, finish_reason: "stop" }],
            usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
          },
        };
      }
      return { status: 404 };
  }
}

function backend(settings: Record<string, string | null>, customKey: string | null = null) {
  return installFakeBackend({
    get_app_setting: ({ key }) => settings[key as string] ?? null,
    get_api_key: () => customKey,
  });
}

beforeEach(async () => {
  loaded = [];
  server = await startLoopbackServer(answer);
});
afterEach(async () => {
  cancelOllamaVisionUnload();
  vi.useRealTimers();
  await server.close();
});

const sayOk = (model: Awaited<ReturnType<typeof localVisionModel>>) =>
  generateText({ model, prompt: "x", maxRetries: 0 });

describe("Ollama vision model", () => {
  it("uses the installed model the name stands for, after freeing the translation model", async () => {
    loaded = ["gemma3:4b"];
    backend({ ollama_base_url: `${server.origin}/`, ollama_model: "qwen2.5vl", ollama_translation_model: "gemma3:4b" });
    const result = await sayOk(await localVisionModel("ollama"));

    expect(result.text).toBe("ok");
    const unload = server.requests.find((r) => r.path === "/api/generate");
    expect(JSON.parse(unload!.body)).toEqual({ model: "gemma3:4b", keep_alive: 0 });
    const call = server.requests.find((r) => r.path === "/v1/responses")!;
    expect(JSON.parse(call.body).model).toBe("qwen2.5vl:7b");
    expect(call.headers.authorization).toBe("Bearer ollama");
  });

  it("keeps a translation model that is the vision model itself", async () => {
    loaded = ["qwen2.5vl:7b"];
    backend({ ollama_base_url: server.origin, ollama_model: "qwen2.5vl:7b", ollama_translation_model: "qwen2.5vl:7b" });
    await localVisionModel("ollama");
    expect(server.requests.some((r) => r.path === "/api/generate")).toBe(false);
  });

  it("refuses to start without a model name", async () => {
    backend({ ollama_base_url: server.origin, ollama_model: "  " });
    await expect(localVisionModel("ollama")).rejects.toThrow("No Ollama model name set. Add one in Settings first.");
  });

  it("unloads the vision model after a quiet minute, unless new work arrives", async () => {
    loaded = ["qwen2.5vl:7b"];
    backend({ ollama_base_url: server.origin, ollama_model: "qwen2.5vl:7b" });
    await localVisionModel("ollama");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

    scheduleOllamaVisionUnload();
    vi.advanceTimersByTime(OLLAMA_IDLE_UNLOAD_MS - 1);
    cancelOllamaVisionUnload();
    vi.advanceTimersByTime(OLLAMA_IDLE_UNLOAD_MS);
    expect(server.requests.some((r) => r.path === "/api/ps")).toBe(false);

    scheduleOllamaVisionUnload();
    vi.advanceTimersByTime(OLLAMA_IDLE_UNLOAD_MS);
    await vi.waitFor(() => expect(server.requests.some((r) => r.path === "/api/generate")).toBe(true));
    const unload = server.requests.find((r) => r.path === "/api/generate")!;
    expect(JSON.parse(unload.body)).toEqual({ model: "qwen2.5vl:7b", keep_alive: 0 });
  });
});

describe("custom server model", () => {
  it.each([
    [{ custom_base_url: " ", custom_model: "m" }, "No server URL set for the custom provider. Add one in Settings first."],
    [{ custom_base_url: "localhost:8000", custom_model: "m" }, "The custom provider's Base URL must start with http:// or https://. Fix it in Settings."],
    [{ custom_base_url: "http://h/v1?x=1", custom_model: "m" }, "The custom provider's Base URL must not contain a ?query. Fix it in Settings."],
    [{ custom_base_url: "http://h/v1", custom_model: "" }, "No model name set for the custom provider. Add one in Settings first."],
  ])("refuses %j", async (settings, message) => {
    backend(settings);
    await expect(customVisionModel()).rejects.toThrow(message);
  });

  it("calls the chat endpoint under the base address with the stored key", async () => {
    backend({ custom_base_url: `${server.origin}/v1/`, custom_model: "llava-next" }, "sk-local");
    await sayOk(await localVisionModel("custom"));
    const call = server.requests[0]!;
    expect(call.path).toBe("/v1/chat/completions");
    expect(call.headers.authorization).toBe("Bearer sk-local");
    expect(JSON.parse(call.body).model).toBe("llava-next");
  });

  it.each([[null], [""], ["   "]])("sends a placeholder key when the key is %j", async (key) => {
    await sayOk(await openAiCompatibleChatModel(server.origin, key, "m"));
    expect(server.requests[0]!.headers.authorization).toBe("Bearer not-needed");
  });
});
