import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import { setSecureStorageStatus } from "../../../ipc/secureStorageUnlockState";
import { installFakeBackend, renderWithProviders, settingWrites } from "../testing/settingsHarness";
import { AiSettingsSection } from "./AiProvidersPage";
import { ApiKeyField } from "./blocks";

beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => cleanup());

describe("API key field", () => {
  it("stores a trimmed key after the one-time notice and never shows it again", async () => {
    const backend = installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(<ApiKeyField provider="openai" />);

    expect(await screen.findByText("Not set")).toBeTruthy();
    const input = screen.getByLabelText("OpenAI API Key");

    // Spaces only: nothing is stored and no notice opens.
    await user.type(input, "   {Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();

    await user.clear(input);
    await user.type(input, "  sk-live-123  {Enter}");
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Got it, Continue" }));

    await screen.findByText("Saved");
    expect(backend.apiKeys.get("openai")).toBe("sk-live-123");
    expect(window.localStorage.getItem("hasSeenKeychainNotice")).toBe("true");
    expect(screen.getByRole("img", { name: "Saved" }).textContent).toBe("••••••••••••••••");
    expect(document.body.innerHTML).not.toContain("sk-live-123");
    // Settings never hold the key.
    expect(settingWrites(backend)).toEqual([]);
  });

  it("keeps the typed text when the notice is dismissed", async () => {
    const backend = installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(<ApiKeyField provider="gemini" />);
    const input = await screen.findByLabelText("Gemini API Key");
    await user.type(input, "key-1{Enter}");
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((input as HTMLInputElement).value).toBe("key-1");
    expect(backend.apiKeys.size).toBe(0);
  });

  it("stores at once once the notice was seen, and Change then Cancel returns to the saved state", async () => {
    window.localStorage.setItem("hasSeenKeychainNotice", "true");
    const backend = installFakeBackend({ apiKeys: { anthropic: "old" } });
    const user = userEvent.setup();
    renderWithProviders(<ApiKeyField provider="anthropic" />);
    await user.click(await screen.findByRole("button", { name: "Change" }));
    const input = screen.getByLabelText("Anthropic API Key");
    expect(document.activeElement).toBe(input);
    await user.type(input, "draft");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("img", { name: "Saved" })).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Change" }));
    expect((screen.getByLabelText("Anthropic API Key") as HTMLInputElement).value).toBe("");
    await user.type(screen.getByLabelText("Anthropic API Key"), "new-key{Enter}");
    await waitFor(() => expect(backend.apiKeys.get("anthropic")).toBe("new-key"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("with no keyring at all, shows no keyring notice and says why the key cannot be saved", async () => {
    setSecureStorageStatus("unavailable");
    try {
      const backend = installFakeBackend();
      backend.handlers.set_api_key = () => {
        throw "secure storage error: no Secret Service is running";
      };
      const user = userEvent.setup();
      renderWithProviders(<ApiKeyField provider="openai" />);
      await user.type(await screen.findByLabelText("OpenAI API Key"), "sk-live-123{Enter}");
      const alert = await screen.findByRole("alert");
      expect(alert.textContent).toMatch(/^No system keyring is available/);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(window.localStorage.getItem("hasSeenKeychainNotice")).toBeNull();
      expect((screen.getByLabelText("OpenAI API Key") as HTMLInputElement).value).toBe("sk-live-123");
    } finally {
      setSecureStorageStatus("unknown");
    }
  });

  it("keeps the entry state and the text when storing fails", async () => {
    window.localStorage.setItem("hasSeenKeychainNotice", "true");
    const backend = installFakeBackend();
    backend.handlers.set_api_key = () => {
      throw "secure storage error: boom";
    };
    const user = userEvent.setup();
    renderWithProviders(<ApiKeyField provider="custom" label="Custom key" />);
    const input = await screen.findByLabelText("Custom key");
    await user.type(input, "abc{Enter}");
    await waitFor(() => expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false));
    expect((input as HTMLInputElement).value).toBe("abc");
    expect(screen.getByText("Not set")).toBeTruthy();
  });
});

describe("custom server panel", () => {
  it.each([
    ["http://localhost:8000/v1///", "http://localhost:8000/v1", false],
    ["  https://gpu.example.com/v1/?#frag ", "https://gpu.example.com/v1", false],
    ["http://gpu.example.com:8000/v1", "http://gpu.example.com:8000/v1", true],
  ])("stores %j normalised as %j", async (typed, stored, plaintext) => {
    const backend = installFakeBackend({ settings: { vision_provider: "custom" } });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const input = await screen.findByLabelText("Base URL");
    await user.type(input, typed);
    await user.tab();
    await waitFor(() => expect(settingWrites(backend, "custom_base_url")).toEqual([["custom_base_url", stored]]));
    expect((input as HTMLInputElement).value).toBe(stored);
    expect(screen.queryByText(/travel unencrypted/) !== null).toBe(plaintext);
  });

  it("shows a problem only after the field was left, and never stores a rejected or blank address", async () => {
    const backend = installFakeBackend({
      settings: { vision_provider: "custom", custom_base_url: "http://localhost:1234/v1" },
    });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const input = await screen.findByLabelText("Base URL");
    await waitFor(() => expect((input as HTMLInputElement).value).toBe("http://localhost:1234/v1"));
    await user.clear(input);
    await user.type(input, "user:pw@host");
    expect(screen.queryByText("Start the address with http:// or https://.")).toBeNull();
    await user.tab();
    expect(screen.getByText("Start the address with http:// or https://.")).toBeTruthy();

    await user.clear(input);
    await user.tab();
    expect(screen.getByText(/Enter the base address/)).toBeTruthy();
    expect(settingWrites(backend, "custom_base_url")).toEqual([]);
  });

  it("tests the stored address when the field is blank and reports a missing address", async () => {
    installFakeBackend({ settings: { vision_provider: "custom" } });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    await user.click(await screen.findByRole("button", { name: "Test connection" }));
    expect(await screen.findByText("Enter a valid Base URL first.")).toBeTruthy();
  });
});

describe("clear key card", () => {
  it("is disabled without a key (Ollama, which takes none, has no card: see the provider panels)", async () => {
    installFakeBackend({ settings: { vision_provider: "anthropic" } });
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const button = await screen.findByRole("button", { name: "Clear key" });
    expect(button).toHaveProperty("disabled", true);
  });

  it("deletes the key after confirmation and says so", async () => {
    const backend = installFakeBackend({ settings: { vision_provider: "openai" }, apiKeys: { openai: "k" } });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const button = await screen.findByRole("button", { name: "Clear key" });
    await waitFor(() => expect(button).toHaveProperty("disabled", false));
    await user.click(button);
    const dialog = await screen.findByRole("dialog", { name: "Delete the OpenAI API key?" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Saved API key cleared.")).toBeTruthy();
    expect(backend.apiKeys.has("openai")).toBe(false);
    await waitFor(() => expect(button).toHaveProperty("disabled", true));
  });

  it("shows the back end's error and keeps the key when deleting fails", async () => {
    const backend = installFakeBackend({ settings: { vision_provider: "gemini" }, apiKeys: { gemini: "k" } });
    backend.handlers.delete_api_key = () => {
      throw "secure storage error: denied";
    };
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const button = await screen.findByRole("button", { name: "Clear key" });
    await waitFor(() => expect(button).toHaveProperty("disabled", false));
    await user.click(button);
    await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("secure storage error: denied")).toBeTruthy();
    expect(backend.apiKeys.get("gemini")).toBe("k");
  });
});

describe("model choice", () => {
  it("stores nothing for an empty manual model and the trimmed text otherwise", async () => {
    const backend = installFakeBackend({ settings: { vision_provider: "openai" } });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    await user.click(await screen.findByRole("button", { name: "Model" }));
    await user.click(await screen.findByRole("option", { name: "Enter manually" }));
    const input = await screen.findByPlaceholderText("gpt-...");
    await user.click(input);
    await user.tab();
    expect(settingWrites(backend, "openai_model")).toEqual([]);
    await user.type(input, "  gpt-x  ");
    await user.tab();
    await waitFor(() => expect(settingWrites(backend, "openai_model")).toEqual([["openai_model", "gpt-x"]]));
    expect(await screen.findByText("gpt-x")).toBeTruthy();
  });

  it("shows a hand-stored newest Flash id as the Latest Flash option", async () => {
    installFakeBackend({ settings: { vision_provider: "gemini", gemini_model: "gemini-3.8-flash" } });
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    const select = await screen.findByRole("button", { name: "Model" });
    await waitFor(() => expect(select.textContent).toContain("gemini-3.8-flash (Latest Flash)"));
    expect(screen.queryByPlaceholderText("gemini-...")).toBeNull();
  });
});

describe("analysis page", () => {
  it.each([
    [{}, true],
    [{ auto_decompose: "TRUE" }, true],
    [{ auto_decompose: "false" }, false],
  ])("reads auto-decompose %j as ticked=%s and stores the toggle", async (settings, ticked) => {
    const backend = installFakeBackend({ settings });
    const user = userEvent.setup();
    renderWithProviders(<AiSettingsSection subTab="analysis" />);
    const box = (await screen.findByRole("checkbox", { name: "Automatically analyze images on import" })) as HTMLInputElement;
    await waitFor(() => expect(box.checked).toBe(ticked));
    await user.click(box);
    await waitFor(() =>
      expect(settingWrites(backend, "auto_decompose")).toEqual([["auto_decompose", ticked ? "false" : "true"]]),
    );
  });
});

describe("provider panels", () => {
  it.each([
    ["gemini", "AIza...", true],
    ["openai", "sk-...", true],
    ["ollama", null, false],
  ] as const)("%s: key placeholder %s, clear-key card shown: %s", async (provider, placeholder, clearCard) => {
    installFakeBackend({ settings: { vision_provider: provider } });
    renderWithProviders(<AiSettingsSection subTab="providers" />);
    if (placeholder !== null) {
      const input = await screen.findByLabelText(/API Key$/);
      expect((input as HTMLInputElement).placeholder).toBe(placeholder);
    } else {
      await screen.findAllByText(/Ollama/);
      expect(screen.queryByLabelText(/API Key$/)).toBeNull();
    }
    if (clearCard) expect(await screen.findByText("Clear saved API key")).toBeTruthy();
    else expect(screen.queryByText("Clear saved API key")).toBeNull();
  });
});
