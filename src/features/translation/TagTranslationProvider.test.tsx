import { act, cleanup, render, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";
import type { ReactNode } from "react";

import { I18nProvider } from "../../app/i18n";
import { ToastProvider } from "../../app/ui";
import { DecomposeQueueProvider } from "../analysis/DecomposeQueueProvider";
import { installFakeBackend, type FakeHandler } from "../analysis/fakeBackend";
import { TagTranslationProvider, useTagTranslations, type TagTranslationsValue } from "./TagTranslationProvider";

let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(() => {
  cleanup();
  backend?.uninstall();
});

function mount(handlers: Record<string, FakeHandler>) {
  const settings: Record<string, string> = { app_language: "ko" };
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
