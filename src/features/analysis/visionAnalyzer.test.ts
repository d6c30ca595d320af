import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ANALYSIS_TAG_KEYS } from "./categories";
import { classifyConnectionError } from "./connectionErrors";
import { installFakeBackend } from "./fakeBackend";
import { startLoopbackServer, type LoopbackServer, type RecordedRequest } from "../../testing/loopbackServer";
import { exhaustedModels, modelsTriedOf, restingUntil } from "./run/modelFallback";
import { createVisionAnalyzer } from "./visionAnalyzer";
import { CLOUD_API_HOST_VARIABLES } from "./models/endpoints";

const IMAGE_BYTES = [137, 80, 78, 71, 1, 2, 3, 4];

let server: LoopbackServer | null = null;
let backend: ReturnType<typeof installFakeBackend> | null = null;

beforeEach(() => {
  exhaustedModels.clear();
  restingUntil.clear();
});
afterEach(async () => {
  vi.unstubAllEnvs();
  backend?.uninstall();
  await server?.close();
  server = null;
});

/** The back end as a fresh install with these settings and keys would answer. */
function backendWith(settings: Record<string, string>, keys: Record<string, string> = {}, personaScope?: string[]) {
  // The cloud hosts are build-time settings; the test build points them at the stand-in.
  if (server) vi.stubEnv(CLOUD_API_HOST_VARIABLES.gemini, server.origin);
  backend = installFakeBackend({
    get_app_setting: ({ key }) => settings[key as string] ?? null,
    get_api_key: ({ provider }) => keys[provider as string] ?? null,
    "plugin:fs|read_file": () => IMAGE_BYTES,
    list_persona_source_image_mappings_by_image: () =>
      personaScope ? [{ id: "m1", personaId: "p1", sourceImageId: "img" }] : [],
    list_personas: () => (personaScope ? [{ id: "p1", name: "Logos", targetCategories: personaScope }] : []),
  });
}

const fullTags = (overrides: Record<string, string[]>) => ({
  ...Object.fromEntries(ANALYSIS_TAG_KEYS.map((key) => [key, [] as string[]])),
  ...overrides,
});

function chatCompletion(content: unknown) {
  return {
    id: "chatcmpl-1",
    object: "chat.completion",
    created: 1,
    model: "llava-test",
    choices: [{ index: 0, message: { role: "assistant", content: JSON.stringify(content) }, finish_reason: "stop" }],
    usage: { prompt_tokens: 812, completion_tokens: 64, total_tokens: 876 },
  };
}

const request = { sourceImageId: "img", imagePath: "/data/images/img/img.png" };
const signal = () => new AbortController().signal;

describe("vision analyzer against an OpenAI-compatible server", () => {
  it("sends the prompt, the schema and the image, and reads tags, translations and usage", async () => {
    server = await startLoopbackServer(() => ({
      json: chatCompletion({
        subject_type: "PHOTO_PERSON",
        tags: fullTags({ subject: ["1woman|女性", "none"], hair_style: ["long black hair|長い黒髪"], iconography: ["n/a"] }),
      }),
    }));
    backendWith({ custom_base_url: `${server.origin}/v1`, custom_model: "llava-test", app_language: "ja" });

    const answer = await createVisionAnalyzer().decompose({ ...request, provider: "custom" }, signal());

    expect(answer).toMatchObject({
      subjectType: "PHOTO_PERSON",
      chunks: [
        { category: "SUBJECT", textEn: "1woman", confidence: 1 },
        { category: "HAIR_STYLE", textEn: "long black hair", confidence: 1 },
      ],
      translations: [
        { tag: "1woman", translation: "女性" },
        { tag: "long black hair", translation: "長い黒髪" },
      ],
      language: "ja",
      usage: { inputTokens: 812, outputTokens: 64, totalTokens: 876 },
      modelName: "llava-test",
    });
    const sent = JSON.parse(server.requests[0]!.body);
    expect(server.requests[0]!.path).toBe("/v1/chat/completions");
    expect(server.requests[0]!.headers.authorization).toBe("Bearer not-needed");
    expect(sent.model).toBe("llava-test");
    expect(sent.messages[0].role).toBe("system");
    expect(sent.messages[0].content).toContain("- Nothing for a key in this image → [].");
    expect(sent.messages[0].content).toContain('Also translate each en_phrase to Japanese. Pack as "en_phrase|translation".');
    const parts = sent.messages[1].content;
    expect(parts[0]).toEqual({ type: "text", text: "Decompose this reference image into the structured prompt categories." });
    expect(parts[1].image_url.url).toBe(`data:image/png;base64,${Buffer.from(IMAGE_BYTES).toString("base64")}`);
    expect(sent.response_format.type).toBe("json_schema");
    expect(sent.response_format.json_schema.strict).toBe(false);
    expect(Object.keys(sent.response_format.json_schema.schema.properties.tags.properties)).toEqual([...ANALYSIS_TAG_KEYS]);
  });

  it("asks a persona's scope only and deepens with the category's existing tags", async () => {
    const bodies: RecordedRequest[] = [];
    server = await startLoopbackServer((req) => {
      bodies.push(req);
      const sent = JSON.parse(req.body);
      return {
        json: chatCompletion(
          sent.messages[0].content.startsWith("Deepen")
            ? { tags: ["serif wordmark", "none"] }
            : { subject_type: "TYPOGRAPHY_LOGO", tags: { subject: ["logo"], typeface_style: ["bold serif"] } },
        ),
      };
    }, );
    backendWith(
      { custom_base_url: server.origin, custom_model: "llava-test", app_language: "en" },
      { custom: "sk-local-key-123456" },
      ["TYPEFACE_STYLE"],
    );
    const analyzer = createVisionAnalyzer();

    const decomposed = await analyzer.decompose({ ...request, provider: "custom" }, signal());
    expect(decomposed.translations).toBeNull();
    expect(decomposed.chunks.map((c) => c.category)).toEqual(["SUBJECT", "TYPEFACE_STYLE"]);
    const schema = JSON.parse(bodies[0]!.body).response_format.json_schema.schema;
    expect(Object.keys(schema.properties.tags.properties)).toEqual(["subject", "typeface_style"]);
    expect(bodies[0]!.headers.authorization).toBe("Bearer sk-local-key-123456");

    const deepened = await analyzer.deepen(
      { ...request, provider: "custom", category: "TYPEFACE_STYLE", existingTags: ["bold serif"] },
      signal(),
    );
    expect(deepened.tags).toEqual([{ tag: "serif wordmark" }]);
    const system = JSON.parse(bodies[1]!.body).messages[0].content as string;
    expect(system).toContain("Existing typeface_style tags — do not repeat, reword or merge them:\nbold serif\n");
  });

  it("turns an answer that is not the asked object into a clear error", async () => {
    server = await startLoopbackServer(() => ({ json: chatCompletion("I see a cat.") }));
    backendWith({ custom_base_url: server.origin, custom_model: "llava-test" });
    await expect(createVisionAnalyzer().decompose({ ...request, provider: "custom" }, signal())).rejects.toThrow(
      "The model's answer could not be read as tags.",
    );
  });
});

describe("vision analyzer before any call", () => {
  it.each([
    ["a missing file", () => Promise.reject("io error: No such file or directory"), "The image file could not be read: io error: No such file or directory"],
    ["an empty file", () => [], "The image file is empty."],
  ])("fails clearly on %s without reaching the server", async (_label, readFile, message) => {
    server = await startLoopbackServer(() => ({ json: {} }));
    backend = installFakeBackend({
      get_app_setting: ({ key }) => ({ custom_base_url: server!.origin, custom_model: "m" })[key as string] ?? null,
      get_api_key: () => null,
      "plugin:fs|read_file": readFile,
      list_persona_source_image_mappings_by_image: () => [],
      list_personas: () => [],
    });
    await expect(createVisionAnalyzer().decompose({ ...request, provider: "custom" }, signal())).rejects.toThrow(message);
    expect(server.requests).toHaveLength(0);
  });
});

describe("vision analyzer against Gemini", () => {
  const freshCache = () => {
    const fetchedAt = new Date().toISOString();
    return {
      model_recommendations: JSON.stringify({
        fetchedAt,
        data: {
          version: 1,
          updatedAt: "2026-12-01",
          providers: { gemini: { candidates: ["gemini-3.8-flash", "gemini-3.6-flash"], exclude: [], preferNewest: false } },
        },
      }),
      model_catalog_gemini: JSON.stringify({ fetchedAt, available: [], detected: [] }),
    };
  };

  it("falls back to the next model when the first is overloaded and reads Google's usage", async () => {
    server = await startLoopbackServer((req) => {
      if (req.path.includes("gemini-3.8-flash")) {
        return { status: 503, json: { error: { code: 503, message: "The model is overloaded.", status: "UNAVAILABLE" } } };
      }
      return {
        json: {
          candidates: [
            {
              content: { role: "model", parts: [{ text: JSON.stringify({ subject_type: null, tags: fullTags({ subject: ["fox"] }) }) }] },
              finishReason: "STOP",
            },
          ],
          usageMetadata: { promptTokenCount: 300, candidatesTokenCount: 12, totalTokenCount: 312 },
        },
      };
    });
    backendWith(
      { ...freshCache(), gemini_model: "auto", app_language: "en" },
      { gemini: "AIzaFAKEFAKEFAKEFAKE" },
    );

    const answer = await createVisionAnalyzer().decompose({ ...request, provider: "gemini" }, signal());

    expect(answer.modelName).toBe("gemini-3.6-flash");
    expect(answer.usage).toEqual({ inputTokens: 300, outputTokens: 12, totalTokens: 312 });
    expect(server.requests.map((r) => r.path)).toEqual([
      "/v1beta/models/gemini-3.8-flash:generateContent",
      "/v1beta/models/gemini-3.6-flash:generateContent",
    ]);
    expect(server.requests[0]!.headers["x-goog-api-key"]).toBe("AIzaFAKEFAKEFAKEFAKE");
    expect(restingUntil.has("gemini-3.8-flash")).toBe(true);
  });

  it("reports a retired model with the models tried", async () => {
    server = await startLoopbackServer(() => ({
      status: 404,
      json: { error: { code: 404, message: "models/gemini-9-flash is not found for API version v1beta", status: "NOT_FOUND" } },
    }));
    backendWith({ gemini_model: "gemini-9-flash" }, { gemini: "AIzaFAKEFAKEFAKEFAKE" });

    const error = await createVisionAnalyzer()
      .decompose({ ...request, provider: "gemini" }, signal())
      .catch((e: unknown) => e);

    expect(classifyConnectionError(error)?.kind).toBe("modelRetired");
    expect(modelsTriedOf(error)).toEqual(["gemini-9-flash"]);
    expect(exhaustedModels.has("gemini-9-flash")).toBe(true);
  });
});
