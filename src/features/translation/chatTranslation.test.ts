import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { startLoopbackServer, type LoopbackServer } from "../../testing/loopbackServer";
import { installFakeBackend } from "../analysis/fakeBackend";
import { isValidTranslationScript } from "../preferences/languageScripts";
import {
  readTranslationAnswer,
  scriptRuleLine,
  translateTags,
  translationChatModel,
  translationPrompt,
  translationServerReady,
  type TranslationSettings,
} from "./chatTranslation";

describe("script check", () => {
  it.each([
    ["둥근 얼굴", "ko", true],
    ["丸い顔", "ko", false],
    ["まるい", "ko", false],
    ["まるい顔", "ja", true],
    ["둥근", "ja", false],
    ["圆脸", "zh-CN", true],
    ["圓臉です", "zh-TW", false],
    ["ｶﾞ", "zh-TW", false],
    ["cara redonda", "es", true],
    ["cara 顔", "es", false],
    ["   ", "es", false],
  ])("%j in %s is %s", (text, language, valid) => {
    expect(isValidTranslationScript(text, language)).toBe(valid);
  });

  it.each([
    ["ko", "Korean", "Do NOT use Japanese or Chinese, or any language other than Korean."],
    ["zh-TW", "Traditional Chinese", "Do NOT use Japanese or Korean, or any language other"],
    ["es", "Spanish", "Do NOT use or any language other than Spanish."],
  ])("script rule for %s", (code, name, part) => {
    expect(scriptRuleLine(code, name)).toContain(part);
    expect(scriptRuleLine(code, name)).toMatch(new RegExp(`^Write every translation strictly in ${name} only\\.`));
  });
});

describe("prompt", () => {
  it("numbers the tags after a blank line, with the script rule only when a code is given", () => {
    expect(translationPrompt(["red fox", "snow"], "Korean", "ko")).toBe(
      [
        "Translate each of the following English image prompt tags strictly into natural Korean.",
        "Write every translation strictly in Korean only. Do NOT use Japanese or Chinese, or any language other than Korean. Return only the translated terms.",
        "Respond with ONLY a JSON object mapping each exact English phrase (unchanged, as the key) to its Korean translation.",
        "Do not include markdown code fences or any other text.",
        "",
        "1. red fox",
        "2. snow",
      ].join("\n"),
    );
    expect(translationPrompt(["a"], "Korean").split("\n")).toHaveLength(5);
  });
});

describe("reading the answer", () => {
  const tags = ["red fox", "snow"];
  it.each([
    ["a fenced answer", '```json\n{"red fox": "붉은 여우", "snow": "눈"}\n```', { "red fox": "붉은 여우", snow: "눈" }],
    ["prose before the object", 'Sure! Here you go: {"red fox": " 붉은 여우 "} Hope it helps.', { "red fox": "붉은 여우" }],
    ["keys differing in case and blanks", '{" Red Fox ": "붉은 여우", "fox": "여우"}', { "red fox": "붉은 여우" }],
    ["blank and non-text values", '{"red fox": "  ", "snow": 3}', {}],
    ["an array", '["붉은 여우"]', {}],
    ["no JSON at all", "I cannot translate this.", {}],
    ["a translation in the wrong script", '{"red fox": "赤い狐", "snow": "눈"}', { snow: "눈" }],
  ])("%s", (_name, answer, expected) => {
    expect(Object.fromEntries(readTranslationAnswer(answer, tags, "ko"))).toEqual(expected);
  });
});

// A stand-in for a local Ollama server: the version check and the OpenAI
// Responses endpoint under /v1.
let server: LoopbackServer;
let baseUrl: string;
let answerText = "{}";
let failWith: number | null = null;
const requests: { path: string; body: unknown }[] = [];

beforeAll(async () => {
  server = await startLoopbackServer((request) => {
    requests.push({ path: request.url, body: request.body ? JSON.parse(request.body) : null });
    if (request.url === "/api/version") return { json: { version: "0.9.0" } };
    if (failWith !== null) return { status: failWith, json: { error: { message: "model not found" } } };
    if (request.url === "/v1/responses") {
      return {
        json: {
          id: "resp_1",
          object: "response",
          created_at: 1,
          status: "completed",
          model: "qwen2.5:3b",
          output: [
            {
              type: "message",
              id: "msg_1",
              status: "completed",
              role: "assistant",
              content: [{ type: "output_text", text: answerText, annotations: [] }],
            },
          ],
          usage: { input_tokens: 40, output_tokens: 12, total_tokens: 52 },
        },
      };
    }
    return { status: 404, json: {} };
  });
  baseUrl = server.origin;
});

afterAll(() => server.close());

afterEach(() => {
  requests.length = 0;
  failWith = null;
});

const ollama = (): TranslationSettings => ({
  engine: "ollama",
  model: "qwen2.5:3b",
  ollamaBaseUrl: baseUrl,
  useVisionServer: false,
  ownBaseUrl: null,
  visionBaseUrl: null,
});

describe("translation through Ollama", () => {
  it("sends the prompt as the one user message and reads translations and usage", async () => {
    answerText = '```json\n{"red fox": "붉은 여우", "snow": "雪"}\n```';
    const { provider, model } = await translationChatModel("qwen2.5:3b", ollama());
    expect(provider).toBe("ollama");
    const answer = await translateTags(model, ["red fox", "snow"], "Korean", "ko");
    expect(Object.fromEntries(answer.translations)).toEqual({ "red fox": "붉은 여우" });
    expect(answer.usage).toEqual({ inputTokens: 40, outputTokens: 12, totalTokens: 52 });
    expect(answer.durationMs).toBeGreaterThanOrEqual(0);
    const sent = requests.find((r) => r.path === "/v1/responses")!.body as { model: string; input: unknown[] };
    expect(sent.model).toBe("qwen2.5:3b");
    expect(JSON.stringify(sent.input)).toContain("1. red fox\\n2. snow");
    expect(sent).not.toHaveProperty("instructions");
  });

  it("raises when the server refuses the call", async () => {
    failWith = 400;
    const { model } = await translationChatModel("missing", ollama());
    await expect(translateTags(model, ["snow"], "Korean", "ko")).rejects.toThrow();
  });

  it("is ready when the server answers its version check, not when nothing listens", async () => {
    await expect(translationServerReady(ollama())).resolves.toBe(true);
    await expect(translationServerReady({ ...ollama(), ollamaBaseUrl: "http://127.0.0.1:9" })).resolves.toBe(false);
  });
});

describe("custom translation server", () => {
  const custom = (over: Partial<TranslationSettings>): TranslationSettings => ({
    ...ollama(),
    engine: "custom",
    ...over,
  });

  it.each([
    [
      { useVisionServer: true, visionBaseUrl: null, ownBaseUrl: "http://own" },
      "No Base URL set for the vision Custom provider's server. Add one in Settings.",
    ],
    [{ ownBaseUrl: "http://user:pw@host" }, "The translation server's Base URL must not contain a username or password"],
  ])("names the server whose address is missing or wrong: %j", async (over, message) => {
    await expect(translationChatModel("m", custom(over))).rejects.toThrow(message);
    await expect(translationServerReady(custom(over))).resolves.toBe(false);
  });

  it("calls the translation server's chat endpoint with the translation key", async () => {
    const chat = await startLoopbackServer((request) => {
      const body = JSON.parse(request.body) as { model: string; messages: { role: string }[] };
      requests.push({ path: `${request.url} ${request.headers.authorization}`, body });
      return {
        json: {
          id: "c",
          object: "chat.completion",
          created: 1,
          model: body.model,
          choices: [{ index: 0, message: { role: "assistant", content: '{"snow": "nieve"}' }, finish_reason: "stop" }],
          usage: { prompt_tokens: 20, completion_tokens: 4, total_tokens: 24 },
        },
      };
    });
    const backend = installFakeBackend({ get_api_key: ({ provider }) => (provider === "custom_translation" ? "sk-t" : null) });
    try {
      const url = `${chat.origin}/v1`;
      const { provider, model } = await translationChatModel("llama", custom({ ownBaseUrl: url }));
      expect(provider).toBe("custom");
      const answer = await translateTags(model, ["snow"], "Spanish", "es");
      expect(Object.fromEntries(answer.translations)).toEqual({ snow: "nieve" });
      expect(answer.usage).toEqual({ inputTokens: 20, outputTokens: 4, totalTokens: 24 });
      expect(requests[0]!.path).toBe("/v1/chat/completions Bearer sk-t");
      expect((requests[0]!.body as { messages: { role: string }[] }).messages.map((m) => m.role)).toEqual(["user"]);
    } finally {
      backend.uninstall();
      await chat.close();
    }
  });

  it("is ready with a usable address and reads the key of the server it uses", async () => {
    const backend = installFakeBackend({ get_api_key: () => null });
    try {
      await expect(translationServerReady(custom({ ownBaseUrl: `${baseUrl}/v1` }))).resolves.toBe(true);
      await translationChatModel("m", custom({ useVisionServer: true, visionBaseUrl: `${baseUrl}/v1` })).catch(() => {});
      expect(backend.called("get_api_key")[0]!.args).toEqual({ provider: "custom" });
    } finally {
      backend.uninstall();
    }
  });
});
