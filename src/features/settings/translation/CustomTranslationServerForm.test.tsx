import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import { installFakeBackend, renderWithProviders, settingWrites } from "../testing/settingsHarness";
import { CustomTranslationServerForm } from "./CustomTranslationServerForm";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** A model server answering GET /models, recording the Authorization it saw. */
function fakeModelServer(ids: string[]) {
  const seen: { url: string; authorization: string | null }[] = [];
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers = new Headers(init?.headers);
    seen.push({ url: String(input), authorization: headers.get("Authorization") });
    return new Response(JSON.stringify({ data: ids.map((id) => ({ id })) }), { status: 200 });
  });
  return seen;
}

describe("custom translation server", () => {
  it("says when the shared vision server has no address, and the test then has nothing to probe", async () => {
    installFakeBackend({ settings: { translation_custom_use_vision_server: "true" } });
    const user = userEvent.setup();
    renderWithProviders(<CustomTranslationServerForm />);
    expect(
      await screen.findByText("The vision Custom provider has no Base URL yet — set it there, or turn this off."),
    ).toBeTruthy();
    expect(screen.queryByLabelText("API Key (optional)")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    expect(await screen.findByText("Enter a valid Base URL first.")).toBeTruthy();
  });

  it("probes the shared vision server with the vision key", async () => {
    const seen = fakeModelServer(["m"]);
    installFakeBackend({
      settings: { translation_custom_use_vision_server: "true", custom_base_url: "https://vision.example/v1" },
      apiKeys: { custom: "vision-key", custom_translation: "translation-key" },
    });
    const user = userEvent.setup();
    renderWithProviders(<CustomTranslationServerForm />);
    await screen.findByDisplayValue("https://vision.example/v1");
    await user.type(screen.getByLabelText("Model name"), "m");
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    expect(await screen.findByText("Connected to the server.")).toBeTruthy();
    expect(seen).toEqual([{ url: "https://vision.example/v1/models", authorization: "Bearer vision-key" }]);
  });

  it("stores its own address normalised, probes it with its own key and reports a model the server lacks", async () => {
    const seen = fakeModelServer(["other"]);
    const backend = installFakeBackend({ apiKeys: { custom_translation: "translation-key" } });
    const user = userEvent.setup();
    renderWithProviders(<CustomTranslationServerForm />);
    await user.type(await screen.findByLabelText("Base URL"), "http://localhost:8000/v1/");
    await user.type(screen.getByLabelText("Model name"), " Qwen/Qwen2.5-3B-Instruct ");
    await user.tab();
    await waitFor(() =>
      expect(settingWrites(backend).sort()).toEqual([
        ["translation_custom_base_url", "http://localhost:8000/v1"],
        ["translation_custom_model", "Qwen/Qwen2.5-3B-Instruct"],
      ]),
    );
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    expect(
      await screen.findByText(
        "Connected, but the server doesn't list the model Qwen/Qwen2.5-3B-Instruct. Check the model name.",
      ),
    ).toBeTruthy();
    expect(seen[0]).toEqual({ url: "http://localhost:8000/v1/models", authorization: "Bearer translation-key" });
  });

  it("stores an emptied model name", async () => {
    const backend = installFakeBackend({ settings: { translation_custom_model: "old" } });
    const user = userEvent.setup();
    renderWithProviders(<CustomTranslationServerForm />);
    const input = await screen.findByDisplayValue("old");
    await user.clear(input);
    await user.tab();
    await waitFor(() => expect(settingWrites(backend)).toEqual([["translation_custom_model", ""]]));
  });
});
