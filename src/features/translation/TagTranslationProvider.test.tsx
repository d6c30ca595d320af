import { act, cleanup, render, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";

import { I18nProvider } from "../../shared/i18n";
import { startLoopbackServer, type LoopbackServer } from "../../testing/loopbackServer";
import { ToastProvider } from "../../shared/ui";
import { DecomposeQueueProvider } from "../analysis/DecomposeQueueProvider";
import { installFakeBackend, type FakeHandler } from "../analysis/fakeBackend";
import {
  TagTranslationProvider,
  reloadTranslations,
  useBackgroundTranslation,
  useTagTranslations,
  type BackgroundTranslationValue,
  type TagTranslationsValue,
} from "./TagTranslationProvider";

let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(() => {
  cleanup();
  backend?.uninstall();
  vi.restoreAllMocks();
});

let background!: BackgroundTranslationValue;

function mount(handlers: Record<string, FakeHandler>, extraSettings: Record<string, string> = {}) {
  const settings: Record<string, string> = { app_language: "ko", ...extraSettings };
  backend = installFakeBackend({
    get_app_setting: ({ key }) => settings[key as string] ?? null,
    get_untranslated_tag_backlog: () => ({ tagKeys: [], total: 0 }),
    purge_invalid_tag_translations: () => 0,
    get_cached_tag_translations: () => [],
    ...handlers,
  });
  let value!: TagTranslationsValue;
  function Probe() {
    value = useTagTranslations();
    background = useBackgroundTranslation();
    return null;
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          <DecomposeQueueProvider>{children}</DecomposeQueueProvider>
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  render(
    <TagTranslationProvider>
      <Probe />
    </TagTranslationProvider>,
    { wrapper },
  );
  return () => value;
}

describe("TagTranslationProvider", () => {
  it("throws a clear error outside the provider", () => {
    function Bare() {
      useTagTranslations();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("useTagTranslations() must be used within a TagTranslationProvider");
  });

  it("shows the demo table under stored translations and loads the ones asked for", async () => {
    const get = mount({
      get_cached_tag_translations: ({ tags }) =>
        (tags as string[]).includes("red fox")
          ? [{ tagEn: "red fox", language: "ko", translatedText: "붉은 여우", source: "cloud", createdAt: "" }]
          : [],
    });
    await waitFor(() => expect(get().translations.get("logo mark")).toBe("로고 마크"));
    act(() => get().reconcileTranslations([" Red Fox ", "snow"]));
    await waitFor(() => expect(get().translations.get("red fox")).toBe("붉은 여우"));
    expect(get().translations.has("snow")).toBe(false);
  });

  it("shows the demo tags untranslated until a language has been chosen", async () => {
    const get = mount({ get_app_setting: () => null });
    await waitFor(() => expect(get().language).toBe("ko"));
    await waitFor(() => expect(backend!.called("get_app_setting").length).toBeGreaterThan(0));
    await act(() => new Promise((settle) => setTimeout(settle, 50)));
    expect(get().translations.has("logo mark")).toBe(false);
  });

  it("saves a manual translation trimmed and refuses a blank one", async () => {
    const get = mount({ save_tag_translations: ({ translations }) => translations });
    await waitFor(() => expect(get().translations.size).toBeGreaterThan(0));
    await expect(get().saveManualTranslation("fox", "   ")).rejects.toThrow("A translation can't be empty");
    await act(() => get().saveManualTranslation("Fox", "  여우 "));
    expect(backend!.called("save_tag_translations")[0]!.args).toEqual({
      translations: [{ tagEn: "fox", language: "ko", translatedText: "여우", source: "manual" }],
    });
    expect(get().translations.get("fox")).toBe("여우");
  });

  it("a failed save rejects with the command's text and changes nothing", async () => {
    const get = mount({
      save_tag_translations: () => {
        throw "invalid input: tag too long";
      },
    });
    await waitFor(() => expect(get().translations.size).toBeGreaterThan(0));
    await expect(get().saveManualTranslation("fox", "여우")).rejects.toThrow("invalid input: tag too long");
    expect(get().translations.has("fox")).toBe(false);
  });

  it("resets and reverts through the back end", async () => {
    let restored = false;
    const get = mount({
      save_tag_translations: ({ translations }) => translations,
      delete_tag_translation: () => null,
      revert_manual_tag_translation: () => restored,
      get_cached_tag_translations: () =>
        restored ? [{ tagEn: "fox", language: "ko", translatedText: "여우(AI)", source: "local_llm", createdAt: "" }] : [],
    });
    await waitFor(() => expect(get().translations.size).toBeGreaterThan(0));
    await act(() => get().saveManualTranslation("fox", "여우"));
    await expect(get().revertManualTranslation("fox")).resolves.toBeNull();
    restored = true;
    let answer: unknown;
    await act(async () => {
      answer = await get().revertManualTranslation("fox");
    });
    expect(answer).toEqual({ translatedText: "여우(AI)", source: "local_llm" });
    expect(get().translations.get("fox")).toBe("여우(AI)");
    await act(() => get().resetTranslation("fox"));
    expect(backend!.called("delete_tag_translation")[0]!.args).toEqual({ tagEn: "fox", language: "ko" });
    expect(get().translations.has("fox")).toBe(false);
  });
});

// A local Ollama server as the translation model: its version check and the
// Responses endpoint, answering from a table of translations.
let ollama: LoopbackServer;
let ollamaUrl: string;
let ollamaStatus = 200;
const prompts: string[] = [];
const KNOWN: Record<string, string> = { "red fox": "붉은 여우", "snowy field": "눈 덮인 들판" };

beforeAll(async () => {
  ollama = await startLoopbackServer((request) => {
    if (request.url === "/api/version") return { json: { version: "0.9.0" } };
    const prompt = JSON.stringify((JSON.parse(request.body) as { input: unknown }).input);
    prompts.push(prompt);
    if (ollamaStatus !== 200) return { status: ollamaStatus, json: { error: { message: "model 'qwen' not found" } } };
    const answer = Object.fromEntries(Object.entries(KNOWN).filter(([tag]) => prompt.includes(tag)));
    return {
      json: {
        id: "r",
        object: "response",
        created_at: 1,
        status: "completed",
        model: "qwen",
        output: [
          {
            type: "message",
            id: "m",
            status: "completed",
            role: "assistant",
            content: [{ type: "output_text", text: JSON.stringify(answer), annotations: [] }],
          },
        ],
        usage: { input_tokens: 30, output_tokens: 9, total_tokens: 39 },
      },
    };
  });
  ollamaUrl = ollama.origin;
});
afterAll(() => ollama.close());
afterEach(() => {
  prompts.length = 0;
  ollamaStatus = 200;
});

function backlogOf(keys: string[]): FakeHandler {
  return ({ exclude, limit }) => {
    const open = keys.filter((key) => !(exclude as string[]).includes(key));
    return { tagKeys: open.slice(0, limit as number), total: open.length };
  };
}

describe("background translation through the model", () => {
  it("with model translation off, shows cached and built-in translations and calls no model", async () => {
    const get = mount(
      { get_untranslated_tag_backlog: backlogOf(["red fox"]), save_tag_translations: ({ translations }) => translations },
      { ollama_base_url: "", ollama_translation_model: "qwen" },
    );
    act(() => get().reconcileTranslations([" Golden Hour ", "red fox"]));
    await waitFor(() => expect(get().translations.get("golden hour")).toBe("골든아워"));
    expect(background.state.status).toBe("idle");
    expect(prompts).toHaveLength(0);
  });

  it("translates the backlog, stores the result as a machine translation and records the usage", async () => {
    const get = mount(
      {
        get_untranslated_tag_backlog: backlogOf(["red fox", "snowy field", "zzz"]),
        save_tag_translations: ({ translations }) => translations,
        record_token_usage: ({ log }) => log,
      },
      { enable_local_translation: "true", ollama_base_url: ollamaUrl, ollama_translation_model: "qwen" },
    );
    await waitFor(() => expect(get().translations.get("snowy field")).toBe("눈 덮인 들판"));
    expect(get().translations.get("red fox")).toBe("붉은 여우");
    expect(prompts[0]).toContain("natural Korean");
    expect(backend!.called("save_tag_translations")[0]!.args).toEqual({
      translations: [
        { tagEn: "red fox", language: "ko", translatedText: "붉은 여우", source: "local_llm" },
        { tagEn: "snowy field", language: "ko", translatedText: "눈 덮인 들판", source: "local_llm" },
      ],
    });
    await waitFor(() => expect(backend!.called("record_token_usage")).toHaveLength(1));
    expect(backend!.called("record_token_usage")[0]!.args.log).toMatchObject({
      provider: "ollama",
      modelName: "qwen",
      feature: "translate",
      sourceImageId: null,
      promptTokens: 30,
      completionTokens: 9,
      totalTokens: 39,
    });
    await waitFor(() => expect(background.state.completedCount).toBe(2));
  });

  it("a failed call keeps the tags in the backlog and waits", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    ollamaStatus = 404;
    mount(
      { get_untranslated_tag_backlog: backlogOf(["red fox"]), record_token_usage: ({ log }) => log },
      { enable_local_translation: "true", ollama_base_url: ollamaUrl, ollama_translation_model: "qwen" },
    );
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Background tag translation: the Ollama call failed:", expect.anything()));
    const failure = warn.mock.calls.find((call) => call[0] === "Background tag translation: the Ollama call failed:")!;
    expect(failure[1]).toMatchObject({ name: "TranslationConnectionError", message: "The Ollama translation call failed" });
    await waitFor(() => expect(background.state).toMatchObject({ status: "idle", pendingCount: 1, currentBatch: [] }));
    expect(backend!.called("record_token_usage")).toHaveLength(0);
  });
});

describe("tags seen on screen", () => {
  it("sends a tag that neither the cache nor the tables know to the front of the model queue", async () => {
    const get = mount(
      { save_tag_translations: ({ translations }) => translations, record_token_usage: ({ log }) => log },
      { enable_local_translation: "true", ollama_base_url: ollamaUrl, ollama_translation_model: "qwen" },
    );
    await waitFor(() => expect(background.state.status).toBe("completed"));
    act(() => get().reconcileTranslations(["Red Fox"]));
    await waitFor(() => expect(get().translations.get("red fox")).toBe("붉은 여우"), { timeout: 3000 });
    expect(prompts).toHaveLength(1);
    expect(prompts[0]).toContain("1. red fox");
  });

  it("after a sync pull, reloads stored translations and keeps built-in ones the store lacks", async () => {
    let stored = true;
    const get = mount({
      get_cached_tag_translations: ({ tags }) =>
        stored && (tags as string[]).includes("red fox")
          ? [{ tagEn: "red fox", language: "ko", translatedText: "붉은 여우", source: "cloud", createdAt: "" }]
          : [],
    });
    act(() => get().reconcileTranslations(["red fox", "golden hour"]));
    await waitFor(() => expect(get().translations.get("red fox")).toBe("붉은 여우"));
    expect(get().translations.get("golden hour")).toBe("골든아워");
    stored = false;
    act(() => reloadTranslations());
    await waitFor(() => expect(get().translations.has("red fox")).toBe(false));
    expect(get().translations.get("golden hour")).toBe("골든아워");
  });
});
