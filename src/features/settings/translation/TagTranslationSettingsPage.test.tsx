import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import { installFakeBackend, renderWithProviders, settingWrites } from "../testing/settingsHarness";
import { startFakeOllama, type FakeOllama } from "../testing/fakeOllama";
import { TagTranslationSettingsPage } from "./TagTranslationSettingsPage";

let server: FakeOllama | null = null;
beforeEach(() => {
  window.localStorage.clear();
  // jsdom lays nothing out; the page only asks for scrolling.
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(async () => {
  cleanup();
  await server?.close();
  server = null;
  vi.unstubAllGlobals();
});

const languageSelect = () => screen.findByRole("button", { name: "Target Language" });

async function optionLabels(user: ReturnType<typeof userEvent.setup>, trigger: HTMLElement) {
  await user.click(trigger);
  const list = await screen.findByRole("listbox");
  const labels = within(list).getAllByRole("option").map((option) => option.textContent);
  await user.keyboard("{Escape}");
  return labels;
}

describe("target language", () => {
  it.each([
    [{}, "한국어"],
    [{ app_language: "xx" }, "한국어"],
    [{ app_language: "ja" }, "日本語"],
  ])("shows %j as %s", async (settings, label) => {
    installFakeBackend({ settings });
    renderWithProviders(<TagTranslationSettingsPage />);
    const trigger = await languageSelect();
    await waitFor(() => expect(trigger.textContent).toBe(label));
  });

  it("lists a stored language outside the quick list before More languages", async () => {
    installFakeBackend({ settings: { app_language: "de" } });
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    const trigger = await languageSelect();
    await waitFor(() => expect(trigger.textContent).toBe("Deutsch"));
    expect(await optionLabels(user, trigger)).toEqual([
      "한국어",
      "English",
      "日本語",
      "简体中文",
      "繁體中文",
      "Español",
      "Português",
      "Deutsch",
      "More languages…",
    ]);
  });

  it("opens the picker without changing the value, and confirming the current language writes nothing", async () => {
    const backend = installFakeBackend({ settings: { app_language: "ko" } });
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    const trigger = await languageSelect();
    await user.click(trigger);
    await user.click(await screen.findByRole("option", { name: "More languages…" }));
    const dialog = await screen.findByRole("dialog", { name: "Choose a translation language" });
    expect(trigger.textContent).toBe("한국어");
    await user.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(settingWrites(backend, "app_language")).toEqual([]);
  });

  it("searches, moves the highlight into the results and confirms with Enter", async () => {
    const backend = installFakeBackend({ settings: { app_language: "ko" } });
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    await user.click(await languageSelect());
    await user.click(await screen.findByRole("option", { name: "More languages…" }));
    const search = await screen.findByRole("textbox", { name: "Search languages" });
    expect(document.activeElement).toBe(search);
    await user.type(search, "espanol");
    const dialog = screen.getByRole("dialog");
    const results = within(dialog).getAllByRole("option");
    expect(results[0]!.textContent).toContain("Español");
    // Korean (the highlight) is not among the results: Arrow Down goes to the first.
    await user.keyboard("{ArrowDown}{Enter}");
    await waitFor(() => expect(settingWrites(backend, "app_language")).toEqual([["app_language", "es"]]));
  });
});

describe("local translation switch", () => {
  it("is switched off automatically when the Ollama engine has no model", async () => {
    const backend = installFakeBackend({ settings: { enable_local_translation: "true" } });
    renderWithProviders(<TagTranslationSettingsPage />);
    await waitFor(() =>
      expect(settingWrites(backend, "enable_local_translation")).toEqual([["enable_local_translation", "false"]]),
    );
  });

  it("stays on and unlocked with the custom engine and a custom model", async () => {
    const backend = installFakeBackend({
      settings: {
        enable_local_translation: "true",
        translation_provider: "custom",
        translation_custom_model: "Qwen/Qwen2.5-3B-Instruct",
      },
    });
    renderWithProviders(<TagTranslationSettingsPage />);
    const toggle = await screen.findByRole("switch", { name: "Translate in the background with a local model" });
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(toggle.getAttribute("aria-disabled")).not.toBe("true");
    expect(settingWrites(backend, "enable_local_translation")).toEqual([]);
  });

  it("cannot be turned on while no model is set; a click points at the model select", async () => {
    const backend = installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    expect(await screen.findByText("Select a translation model below to turn this on.")).toBeTruthy();
    await user.click(screen.getByRole("switch", { name: "Translate in the background with a local model" }));
    await waitFor(() => expect(Element.prototype.scrollIntoView).toHaveBeenCalled());
    expect(settingWrites(backend, "enable_local_translation")).toEqual([]);
  });

  it("switches local translation off together with clearing the model", async () => {
    server = await startFakeOllama({ models: [{ name: "qwen2.5:3b" }] });
    const backend = installFakeBackend({
      settings: { ollama_base_url: server.baseUrl, enable_local_translation: "true", ollama_translation_model: "qwen2.5:3b" },
    });
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    const select = await screen.findByRole("button", { name: "Translation Model" });
    await waitFor(() => expect(select.textContent).toBe("qwen2.5:3b"));
    await user.click(select);
    await user.click(await screen.findByRole("option", { name: "Select a model…" }));
    await waitFor(() =>
      expect(settingWrites(backend).sort()).toEqual([
        ["enable_local_translation", "false"],
        ["ollama_translation_model", ""],
      ]),
    );
  });
});

describe("Ollama translation models", () => {
  it("offers an installed vision model only as a disabled, flagged option", async () => {
    server = await startFakeOllama({ models: [{ name: "llava:7b" }] });
    installFakeBackend({ settings: { ollama_base_url: server.baseUrl } });
    const user = userEvent.setup();
    renderWithProviders(<TagTranslationSettingsPage />);
    const select = await screen.findByRole("button", { name: "Translation Model" });
    await waitFor(() => expect(select).toHaveProperty("disabled", false));
    await user.click(select);
    const options = within(await screen.findByRole("listbox")).getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual([
      "Select a model…",
      "llava:7b [Vision model - not recommended for translation]",
    ]);
    expect(options[1]!.getAttribute("aria-disabled")).toBe("true");
  });

  it("matches cards by catalogue rules and blocks a model that does not fit", async () => {
    server = await startFakeOllama({ models: [{ name: "llama3.2:latest" }, { name: "qwen2.5:7b" }] });
    const backend = installFakeBackend({ settings: { ollama_base_url: server.baseUrl } });
    backend.handlers.get_available_disk_gb = () => 2.0;
    renderWithProviders(<TagTranslationSettingsPage />);
    await screen.findByText("Recommended translation models");
    const cardOf = async (label: string) => (await screen.findByText(label)).closest(".model-card") as HTMLElement;
    await waitFor(async () => expect((await cardOf("Llama 3.2 3B")).dataset.modelState).toBe("installed"));
    const qwen = await cardOf("Qwen2.5 3B");
    expect(qwen.dataset.modelState).toBe("available");
    await waitFor(() =>
      expect(within(qwen).getByText("Not enough disk space (need 3.4 GB / free 2.0 GB)")).toBeTruthy(),
    );
    expect(within(qwen).getByRole("button", { name: "⬇ Install (1.9 GB)" })).toHaveProperty("disabled", true);
  });
});
