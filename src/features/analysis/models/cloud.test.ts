import { generateText } from "ai";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { CloudVisionProvider } from "../providers";
import { cloudModelFactory, providerOptionsFor } from "./cloud";
import { startLoopbackServer, type LoopbackServer, type RecordedRequest } from "../../../testing/loopbackServer";

let server: LoopbackServer;

// The smallest answers each service's API gives for a one-line reply.
function answerFor(request: RecordedRequest) {
  if (request.path.startsWith("/v1beta/models/")) {
    return {
      json: {
        candidates: [{ content: { role: "model", parts: [{ text: "ok" }] }, finishReason: "STOP" }],
        usageMetadata: { promptTokenCount: 3, candidatesTokenCount: 1, totalTokenCount: 4 },
      },
    };
  }
  if (request.path === "/v1/responses") {
    return {
      json: {
        id: "resp_1",
        object: "response",
        created_at: 1,
        status: "completed",
        model: JSON.parse(request.body).model,
        output: [
          { type: "message", id: "msg_1", role: "assistant", status: "completed", content: [{ type: "output_text", text: "ok", annotations: [] }] },
        ],
        usage: { input_tokens: 3, output_tokens: 1, total_tokens: 4 },
      },
    };
  }
  if (request.path === "/v1/messages") {
    return {
      json: {
        id: "msg_1",
        type: "message",
        role: "assistant",
        model: JSON.parse(request.body).model,
        content: [{ type: "text", text: "ok" }],
        stop_reason: "end_turn",
        stop_sequence: null,
        usage: { input_tokens: 3, output_tokens: 1 },
      },
    };
  }
  return { status: 404 };
}

beforeEach(async () => {
  server = await startLoopbackServer(answerFor);
});
afterEach(() => server.close());

describe("cloud models", () => {
  it.each<[CloudVisionProvider, string, string, Record<string, string>]>([
    ["gemini", "gemini-3.8-flash", "/v1beta/models/gemini-3.8-flash:generateContent", { "x-goog-api-key": "k-1" }],
    ["openai", "gpt-6-luna", "/v1/responses", { authorization: "Bearer k-1" }],
    [
      "anthropic",
      "claude-haiku-5-5",
      "/v1/messages",
      { "x-api-key": "k-1", "anthropic-dangerous-direct-browser-access": "true" },
    ],
  ])("%s calls its API at the configured host with the key", async (provider, modelId, path, headers) => {
    const result = await generateText({
      model: await cloudModelFactory(provider, "k-1", modelId, server.origin),
      prompt: "Say ok",
      maxRetries: 0,
    });
    expect(result.text).toBe("ok");
    expect(result.usage.inputTokens).toBe(3);
    const request = server.requests[0]!;
    expect(request.path).toBe(path);
    expect(request.headers).toMatchObject(headers);
  });

  it.each<[CloudVisionProvider, string]>([
    ["openai", "gpt-5.4-mini"],
    ["anthropic", "claude-haiku-4-5-20251001"],
  ])("%s falls back to %s without a model id", async (provider, expected) => {
    await generateText({ model: await cloudModelFactory(provider, "k", undefined, server.origin), prompt: "x", maxRetries: 0 });
    expect(JSON.parse(server.requests[0]!.body).model).toBe(expected);
  });

  it.each<[CloudVisionProvider, (body: Record<string, any>) => unknown, unknown]>([
    ["gemini", (body) => body.generationConfig?.thinkingConfig?.thinkingLevel, "low"],
    ["openai", (body) => body.reasoning?.effort, "low"],
    ["anthropic", (body) => JSON.stringify(body).includes('"effort":"low"'), true],
  ])("%s sends the low reasoning effort when asked", async (provider, read, expected) => {
    await generateText({
      model: await cloudModelFactory(provider, "k", undefined, server.origin),
      prompt: "x",
      maxRetries: 0,
      providerOptions: providerOptionsFor(provider, "low"),
    });
    expect(read(JSON.parse(server.requests[0]!.body))).toBe(expected);
  });

  it("adds no options at the default reasoning level", () => {
    expect(providerOptionsFor("gemini", "default")).toBeUndefined();
  });
});
