import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";

import { I18nProvider, UI_LANGUAGE_STORAGE_KEY, preloadInitialDictionary } from "../../shared/i18n";
import { ToastProvider, useToast } from "../../shared/ui";
import {
  DecomposeQueueProvider,
  UNFINISHED_ANALYSES_KEY,
  cloudTranslationRows,
  readUnfinishedAnalyses,
  useDecomposeQueue,
  type DecomposeQueueValue,
} from "./DecomposeQueueProvider";
import { installFakeBackend } from "./fakeBackend";
import { ANALYSIS_TAG_KEYS } from "./categories";
import { createVisionAnalyzer, type DecomposeAnswer, type VisionAnalyzer } from "./visionAnalyzer";
import { startLoopbackServer, type LoopbackServer } from "../../testing/loopbackServer";

let backend: ReturnType<typeof installFakeBackend> | null = null;
let server: LoopbackServer | null = null;
afterEach(async () => {
  cleanup();
  backend?.uninstall();
  await server?.close();
  server = null;
});

function Toasts() {
  const { toasts } = useToast();
  return (
    <ul>
      {toasts.map((toast) => (
        <li key={toast.id} data-variant={toast.variant}>
          {toast.message}
        </li>
      ))}
    </ul>
  );
}

function mount(analyzer?: VisionAnalyzer, language = "en") {
  localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
  let queue!: DecomposeQueueValue;
  function Probe() {
    queue = useDecomposeQueue();
    return null;
  }
  const client = new QueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>{children}</ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  render(
    <DecomposeQueueProvider analyzer={analyzer}>
      <Probe />
      <Toasts />
    </DecomposeQueueProvider>,
    { wrapper },
  );
  return () => queue;
}

// The transport answers a command's bare value; the bindings wrap it in a result.
const okResult = (data: unknown) => data;

function deferredAnalyzer() {
  let resolve!: (answer: DecomposeAnswer) => void;
  const analyzer: VisionAnalyzer = {
    decompose: () => new Promise((r) => (resolve = r)),
    deepen: () => new Promise(() => {}),
  };
  return { analyzer, answer: (a: DecomposeAnswer) => resolve(a) };
}

const answer: DecomposeAnswer = {
  chunks: [{ category: "SUBJECT", textEn: "red fox, snow", confidence: 0.9 }],
  subjectType: "ANIMAL",
  usage: { inputTokens: 10, outputTokens: 5, totalTokens: 15 },
  modelName: "m",
  durationMs: 1200,
};

describe("DecomposeQueueProvider", () => {
  it("throws a clear error outside the provider", () => {
    function Bare() {
      useDecomposeQueue();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("useDecomposeQueue() must be used within a DecomposeQueueProvider");
  });

  it("a failed analysis leaves an error task with the connection kind and shows the kind's text", async () => {
    backend = installFakeBackend({ has_api_key: () => okResult(true) });
    const unauthorized = Object.assign(new Error("Incorrect API key provided"), { statusCode: 401 });
    const queue = mount({
      decompose: async () => {
        throw unauthorized;
      },
      deepen: async () => {
        throw unauthorized;
      },
    });
    await act(() => queue().enqueueDecompose("img", "/p.png", "openai"));
    expect(queue().tasks.get("img")).toMatchObject({
      status: "error",
      errorMessage: "Invalid or missing API key — check it in Settings and try again.",
      connectionError: { kind: "auth" },
    });
    expect(screen.getByText("Invalid API Key or unauthorized access.").dataset.variant).toBe("error");
  });

  it("stops at a set-up problem with its message alone: nothing queued, no task left", async () => {
    backend = installFakeBackend({ has_api_key: () => okResult(false) });
    const decompose = vi.fn();
    const queue = mount({ decompose, deepen: decompose });
    await act(() => queue().enqueueDecompose("img", "/p.png", "gemini"));
    expect(decompose).not.toHaveBeenCalled();
    expect(queue().tasks.size).toBe(0);
    expect(screen.getByText(/Google Gemini/).dataset.variant).toBe("error");
  });

  it("tells the next page how many pictures a closed page left without analysis, and analyses them on request", async () => {
    localStorage.removeItem(UNFINISHED_ANALYSES_KEY);
    const chunksOf: Record<string, unknown[]> = { a: [], b: [], c: [{ id: "k", category: "SUBJECT", textEn: "x" }] };
    backend = installFakeBackend({
      has_api_key: () => okResult(true),
      get_source_image: (args) =>
        okResult(args.id === "gone" ? null : { id: args.id, imageLocalPath: `/data/${String(args.id)}.png`, subjectType: null }),
      list_prompt_chunks: (args) => okResult(chunksOf[String(args.sourceImageId)] ?? []),
    });
    const first = mount(deferredAnalyzer().analyzer);
    act(() => {
      for (const id of ["a", "b", "c", "gone"]) void first().enqueueDecompose(id, `/old/${id}.png`, "openai");
    });
    await waitFor(() => expect(first().tasks.size).toBe(4));
    expect(readUnfinishedAnalyses().map((item) => item.id)).toEqual(["a", "b", "c", "gone"]);
    // Closing the page stops the analyses; the record stays for the next page.
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(first().tasks.size).toBe(0);
    cleanup();

    // "c" got its tags meanwhile and "gone" was deleted: two are left.
    const decomposed: string[] = [];
    const second = mount({
      decompose: async (request: { sourceImageId: string; imagePath: string }) => {
        decomposed.push(`${request.sourceImageId}@${request.imagePath}`);
        return new Promise(() => {});
      },
      deepen: () => new Promise(() => {}),
    } as unknown as VisionAnalyzer);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Analysis was cut off");
    expect(dialog.textContent).toContain("2 pictures were left without analysis when the app last closed.");
    await act(async () => screen.getByRole("button", { name: "Analyze them" }).click());
    await waitFor(() => expect(decomposed.sort()).toEqual(["a@/data/a.png", "b@/data/b.png"]));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(readUnfinishedAnalyses().map((item) => item.id)).toEqual(["a", "b"]);
    act(() => second().cancelAllAnalyses());
    // The user's own cancel ends the record.
    expect(readUnfinishedAnalyses()).toEqual([]);
  });

  it("asks once: after \"Not now\" the next page says nothing", async () => {
    localStorage.setItem(UNFINISHED_ANALYSES_KEY, JSON.stringify([{ id: "a", provider: "openai" }, { nonsense: 1 }]));
    backend = installFakeBackend({
      get_source_image: () => okResult({ id: "a", imageLocalPath: "/data/a.png", subjectType: null }),
      list_prompt_chunks: () => okResult([]),
    });
    mount(deferredAnalyzer().analyzer);
    expect((await screen.findByRole("dialog")).textContent).toContain("1 picture was left without analysis");
    await act(async () => screen.getByRole("button", { name: "Not now" }).click());
    expect(localStorage.getItem(UNFINISHED_ANALYSES_KEY)).toBeNull();
  });

  it("runs one analysis per image; a cancelled run leaves no task and writes nothing", async () => {
    backend = installFakeBackend({ has_api_key: () => okResult(true) });
    const fake = deferredAnalyzer();
    const queue = mount(fake.analyzer);
    let first!: Promise<void>;
    act(() => {
      first = queue().enqueueDecompose("img", "/p.png", "openai");
    });
    await waitFor(() => expect(queue().tasks.get("img")?.status).toBe("processing"));
    await act(() => queue().enqueueDecompose("img", "/p.png", "openai"));
    expect(backend.called("has_api_key")).toHaveLength(1);
    act(() => queue().cancelAllAnalyses());
    expect(queue().tasks.size).toBe(0);
    fake.answer(answer);
    await act(() => first);
    expect(queue().tasks.size).toBe(0);
    expect(backend.called("save_prompt_chunks")).toHaveLength(0);
  });

  it("stores a replace result, sets the subject type and records usage", async () => {
    backend = installFakeBackend({
      has_api_key: () => okResult(true),
      save_prompt_chunks: () => okResult([]),
      update_source_image_subject_type: () => okResult({}),
      record_token_usage: () => okResult({}),
    });
    const queue = mount({ decompose: async () => answer, deepen: async () => ({ ...answer, tags: [] }) });
    await act(() => queue().enqueueDecompose("img", "/p.png", "anthropic"));
    expect(queue().tasks.size).toBe(0);
    expect(backend.called("save_prompt_chunks")[0]!.args).toEqual({ sourceImageId: "img", chunks: answer.chunks });
    expect(backend.called("update_source_image_subject_type")[0]!.args).toEqual({
      id: "img",
      subjectType: "ANIMAL",
      source: "model",
    });
    expect(queue().lastUsage.get("img")).toMatchObject({ totalTokens: 15, provider: "anthropic" });
    expect(queue().lastDecomposedTags).toEqual({ sourceImageId: "img", tags: ["red fox", "snow"] });
    await waitFor(() => expect(backend!.called("record_token_usage")).toHaveLength(1));
  });

  it("append mode with nothing new writes nothing and keeps a chosen subject type", async () => {
    backend = installFakeBackend({
      has_api_key: () => okResult(true),
      list_prompt_chunks: () => okResult([{ id: "c1", category: "SUBJECT", textEn: "Red Fox, snow" }]),
      get_source_image: () => okResult({ subjectType: "PHOTO_PERSON" }),
      record_token_usage: () => okResult({}),
    });
    const queue = mount({ decompose: async () => answer, deepen: async () => ({ ...answer, tags: [] }) });
    await act(() => queue().enqueueDecompose("img", "/p.png", "anthropic", "append"));
    expect(backend.called("append_prompt_chunks")).toHaveLength(0);
    expect(backend.called("update_source_image_subject_type")).toHaveLength(0);
  });

  it("deepens one category: grows its chunk, keeps the translations and says how many were added", async () => {
    backend = installFakeBackend({
      has_api_key: () => okResult(true),
      list_prompt_chunks: () => okResult([{ id: "c7", category: "hair_style", textEn: "long hair" }]),
      update_prompt_chunk: () => okResult({}),
      save_tag_translations: () => okResult(null),
      record_token_usage: () => okResult({}),
    });
    const deepen = vi.fn(async (_request: { category: string; existingTags: string[] }) => ({
      tags: [{ tag: "Long hair" }, { tag: "side part", translation: "가르마" }, { tag: "wispy, bangs" }],
      language: "ko",
      usage: { inputTokens: 1, outputTokens: 1, totalTokens: 2 },
      modelName: "m",
      durationMs: 5,
    }));
    const queue = mount({ decompose: async () => answer, deepen });
    await act(() => queue().enqueueDeepen("img", "/p.png", "openai", " Hair_Style "));
    expect(deepen.mock.calls[0]![0]).toMatchObject({ category: "HAIR_STYLE", existingTags: ["long hair"] });
    expect(backend.called("update_prompt_chunk")[0]!.args).toEqual({ id: "c7", textEn: "long hair, side part, wispy bangs" });
    expect(backend.called("save_tag_translations")[0]!.args).toEqual({
      translations: [{ tagEn: "side part", language: "ko", translatedText: "가르마", source: "cloud" }],
    });
    expect(screen.getByText("Added 2 tags to Hair Style")).toBeTruthy();
    expect(queue().lastDecomposedTags).toEqual({ sourceImageId: "img", tags: ["side part", "wispy bangs"] });
    await waitFor(() => expect(backend!.called("record_token_usage")[0]!.args.log).toMatchObject({ feature: "deepen" }));
  });

  it.each([
    ["an unknown category", "EXPRESSION", [{ id: "c1", category: "EXPRESSION", textEn: "smile" }]],
    ["a category the image has no chunk of", "environment", [{ id: "c1", category: "SUBJECT", textEn: "fox" }]],
  ])("a deepen of %s ends silently without a model call", async (_label, category, chunks) => {
    backend = installFakeBackend({ has_api_key: () => okResult(true), list_prompt_chunks: () => okResult(chunks) });
    const deepen = vi.fn();
    const queue = mount({ decompose: async () => answer, deepen });
    await act(() => queue().enqueueDeepen("img", "/p.png", "openai", category));
    expect(deepen).not.toHaveBeenCalled();
    expect(queue().tasks.size).toBe(0);
  });

  it("a rate-limited call goes back to pending and is retried by the provider's queue", async () => {
    backend = installFakeBackend({
      has_api_key: () => okResult(true),
      save_prompt_chunks: () => okResult([]),
      update_source_image_subject_type: () => okResult({}),
      record_token_usage: () => okResult({}),
    });
    let calls = 0;
    let release!: () => void;
    const queue = mount({
      decompose: async () => {
        calls++;
        if (calls === 1) {
          // The service asks for a short pause, held until the test looks at the task.
          throw Object.assign(new Error("Too Many Requests"), { statusCode: 429, responseHeaders: { "retry-after-ms": "0" } });
        }
        await new Promise<void>((resolve) => (release = resolve));
        return answer;
      },
      deepen: async () => ({ ...answer, tags: [] }),
    });
    let run!: Promise<void>;
    act(() => {
      run = queue().enqueueDecompose("img", "/p.png", "openai");
    });
    await waitFor(() => expect(calls).toBe(2));
    expect(queue().tasks.get("img")?.status).toBe("processing");
    release();
    await act(() => run);
    expect(queue().tasks.size).toBe(0);
    expect(backend.called("save_prompt_chunks")).toHaveLength(1);
  });

  it("an unsupported local model opens its dialog; within a minute of closing it a toast says it instead", async () => {
    backend = installFakeBackend({ get_app_setting: ({ key }) => (key === "ollama_model" ? "llava:7b" : null) });
    const broken = async () => {
      throw new Error("llama runner process has terminated: error loading model");
    };
    const queue = mount({ decompose: broken, deepen: broken });
    await act(() => queue().enqueueDecompose("img", "/p.png", "ollama"));
    expect(queue().unsupportedModelDialogOpen).toBe(true);
    act(() => queue().dismissUnsupportedModelDialog());
    await act(() => queue().enqueueDecompose("img", "/p.png", "ollama"));
    expect(queue().unsupportedModelDialogOpen).toBe(false);
    expect(queue().tasks.get("img")?.errorMessage).toMatch(/^This model format isn't supported/);
    expect(screen.getByText(/^This model format isn't supported/).dataset.variant).toBe("error");
  });
});

describe("analysis against a model server that answers badly", () => {
  const completion = (content: string) => ({
    id: "chatcmpl-1",
    object: "chat.completion",
    created: 1,
    model: "weak-local",
    choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
    usage: { prompt_tokens: 700, completion_tokens: 40, total_tokens: 740 },
  });
  const emptyTags = Object.fromEntries(ANALYSIS_TAG_KEYS.map((key) => [key, [] as string[]]));

  async function analyse(content: string, language: string) {
    server = await startLoopbackServer(() => ({ json: completion(content) }));
    const settings: Record<string, string> = { custom_base_url: server.origin, custom_model: "weak-local" };
    backend = installFakeBackend({
      get_app_setting: ({ key }) => settings[key as string] ?? null,
      get_api_key: () => null,
      has_api_key: () => okResult(false),
      "plugin:fs|read_file": () => [137, 80, 78, 71, 1, 2, 3, 4],
      list_persona_source_image_mappings_by_image: () => [],
      list_personas: () => [],
      save_prompt_chunks: () => okResult([]),
      update_source_image_subject_type: () => okResult({}),
      record_token_usage: () => okResult({}),
    });
    // As the app's entry does, the interface language's texts are here before the first render.
    localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
    await preloadInitialDictionary();
    const queue = mount(createVisionAnalyzer(), language);
    await act(() => queue().enqueueDecompose("img", "/data/images/img.png", "custom", "replace"));
    return queue;
  }

  it.each([
    ["every category empty", JSON.stringify({ subject_type: "PHOTO_PERSON", tags: emptyTags }), "en", /^The model returned no tags\. Your existing tags are unchanged/],
    ["only placeholders", JSON.stringify({ subject_type: null, tags: { ...emptyTags, subject: ["none", "n/a"] } }), "ko", /^모델이 태그를 하나도 반환하지 않았습니다/],
  ])("an Overwrite answer with %s keeps the existing tags and says so", async (_label, content, language, text) => {
    const queue = await analyse(content, language);
    expect(backend!.called("save_prompt_chunks")).toHaveLength(0);
    expect(queue().tasks.get("img")).toMatchObject({ status: "error", errorMessage: expect.stringMatching(text) });
    expect(screen.getByText(text).dataset.variant).toBe("error");
    await waitFor(() =>
      expect(backend!.called("record_token_usage")[0]!.args.log).toMatchObject({ feature: "decompose", totalTokens: 740 }),
    );
  });

  it.each([
    ["text that is not JSON", "Sure! Here are the tags: a fox in the snow"],
    ["JSON of the wrong shape", JSON.stringify({ tags: "fox, snow" })],
  ])("an answer of %s still records the tokens it cost", async (_label, content) => {
    const queue = await analyse(content, "en");
    expect(queue().tasks.get("img")?.status).toBe("error");
    expect(backend!.called("save_prompt_chunks")).toHaveLength(0);
    await waitFor(() => expect(backend!.called("record_token_usage")).toHaveLength(1));
    expect(backend!.called("record_token_usage")[0]!.args.log).toMatchObject({
      provider: "custom",
      modelName: "weak-local",
      feature: "decompose",
      sourceImageId: "img",
      promptTokens: 700,
      completionTokens: 40,
      totalTokens: 740,
    });
  });

  it("a successful Overwrite says so in the interface language", async () => {
    const queue = await analyse(JSON.stringify({ subject_type: "ANIMAL_CREATURE", tags: { ...emptyTags, subject: ["red fox"] } }), "es");
    expect(queue().tasks.size).toBe(0);
    expect(backend!.called("save_prompt_chunks")).toHaveLength(1);
    expect(screen.getByText("Descomposición completada").dataset.variant).toBe("info");
  });
});

describe("cloudTranslationRows", () => {
  const saved = ["red coat", "Soft Light"];
  it.each([
    ["keeps a saved tag in the right script", [{ tag: "soft light", translation: " 柔らかい光 " }], "ja", [["soft light", "柔らかい光"]]],
    ["drops Hangul for Japanese", [{ tag: "red coat", translation: "빨간 코트" }], "ja", []],
    ["drops a tag that was not saved", [{ tag: "blue sky", translation: "青空" }], "ja", []],
    ["keeps the first of a repeated tag", [{ tag: "Red Coat", translation: "赤いコート" }, { tag: "red coat", translation: "コート" }], "ja", [["red coat", "赤いコート"]]],
    ["drops an empty translation", [{ tag: "red coat", translation: "  " }], "ko", []],
  ])("%s", (_label, pairs, language, expected) => {
    expect(cloudTranslationRows(saved, pairs, language).map((row) => [row.tagEn, row.translatedText])).toEqual(expected);
  });

  it("writes nothing when no translations were asked for", () => {
    expect(cloudTranslationRows(saved, null, "ko")).toEqual([]);
  });
});
