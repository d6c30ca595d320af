import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import { installFakeBackend, renderWithProviders, settingWrites } from "../testing/settingsHarness";
import { deadAddress, startFakeOllama, type FakeOllama } from "../testing/fakeOllama";
import { OllamaModelsPanel } from "./OllamaModelsPanel";
import { OllamaPanel } from "./OllamaPanel";
import { OllamaPullProvider, useOllamaPull } from "./OllamaPullProvider";

let server: FakeOllama | null = null;
beforeEach(() => window.localStorage.clear());
afterEach(async () => {
  cleanup();
  await server?.close();
  server = null;
  vi.unstubAllGlobals();
});

function Panels() {
  return (
    <OllamaPullProvider>
      <OllamaPanel />
      <OllamaModelsPanel />
    </OllamaPullProvider>
  );
}

const card = (label: string) =>
  screen.getAllByText(label).map((node) => node.closest(".model-card")).find(Boolean) as HTMLElement;

describe("Ollama panels", () => {
  it("shows Not Running, the onboarding card and a disabled select with the stored model when no server answers", async () => {
    installFakeBackend({ settings: { ollama_base_url: await deadAddress(), ollama_model: "llava:7b" } });
    renderWithProviders(<Panels />);
    expect(await screen.findByText("Not Running")).toBeTruthy();
    expect(screen.getByText("Local AI (Ollama) not detected")).toBeTruthy();
    const select = screen.getByRole("button", { name: "Active Model" });
    expect(select).toHaveProperty("disabled", true);
    expect(select.textContent).toContain("llava:7b");
  });

  it("names the installed tag a stored untagged model resolves to", async () => {
    server = await startFakeOllama({ models: [{ name: "minicpm-v:8b", size: 5e9 }, { name: "qwen2.5:3b", size: 2e9 }] });
    installFakeBackend({ settings: { ollama_base_url: server.baseUrl, ollama_model: "minicpm-v" } });
    const user = userEvent.setup();
    renderWithProviders(<Panels />);
    expect(await screen.findByText(/is called through the installed/)).toBeTruthy();
    expect(screen.getAllByText("ollama cp")).toHaveLength(1);
    const select = screen.getByRole("button", { name: "Active Model" });
    expect(select.textContent).toContain("minicpm-v:8b");
    // A text-only model is listed but cannot be picked.
    await user.click(select);
    const textOnly = await screen.findByRole("option", { name: /qwen2\.5:3b \(no Vision/ });
    expect(textOnly.getAttribute("aria-disabled")).toBe("true");
  });

  it("warns about a stored text-only model", async () => {
    server = await startFakeOllama({ models: [{ name: "qwen2.5:3b" }] });
    installFakeBackend({ settings: { ollama_base_url: server.baseUrl, ollama_model: "qwen2.5:3b" } });
    renderWithProviders(<Panels />);
    expect(await screen.findByText(/can't analyze images\. Download or pick/)).toBeTruthy();
  });

  it.each([
    [3.5, false],
    [3.49, true],
  ])("with %s GB free the 2 GB model shows the disk message: %s", async (free, short) => {
    server = await startFakeOllama({ models: [] });
    const backend = installFakeBackend({ settings: { ollama_base_url: server.baseUrl } });
    backend.handlers.get_available_disk_gb = () => free;
    renderWithProviders(<Panels />);
    await screen.findByText("Verified vision models");
    await waitFor(() => expect(screen.queryByText(/Running \(v0\.9\.0\)/)).toBeTruthy());
    const moondream = card("Moondream");
    const install = within(moondream).getByRole("button", { name: "⬇ Install (2.0 GB)" });
    await waitFor(() => expect(install).toHaveProperty("disabled", short));
    expect(within(moondream).queryByText(/Not enough disk space/) !== null).toBe(short);
  });

  it("downloads a model once, then makes it the active vision model", async () => {
    server = await startFakeOllama({ models: [] });
    const backend = installFakeBackend({ settings: { ollama_base_url: server.baseUrl } });
    const user = userEvent.setup();
    renderWithProviders(<Panels />);
    await waitFor(() => expect(screen.queryByText(/Running \(v0\.9\.0\)/)).toBeTruthy());
    const install = within(card("Qwen2.5-VL 3B")).getByRole("button", { name: "⬇ Install (3.2 GB)" });
    await waitFor(() => expect(install).toHaveProperty("disabled", false));
    await user.click(install);
    await waitFor(() => expect(settingWrites(backend, "ollama_model")).toEqual([["ollama_model", "qwen2.5vl:3b"]]));
    expect(server.pulls).toEqual(["qwen2.5vl:3b"]);
  });

  it("keeps the advanced section closed for the default address with a trailing slash", async () => {
    installFakeBackend({ settings: { ollama_base_url: "http://127.0.0.1:11434/" } });
    renderWithProviders(
      <OllamaPullProvider>
        <OllamaPanel />
      </OllamaPullProvider>,
    );
    const toggle = await screen.findByRole("button", { name: "Advanced Settings" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("model downloads", () => {
  function Probe({ baseUrl, purpose }: { baseUrl: string; purpose: "vision" | "translation" }) {
    const { tasks, startPull, cancelPull } = useOllamaPull();
    const task = tasks.get("gemma2:2b");
    return (
      <div>
        <button type="button" onClick={() => startPull("gemma2:2b", baseUrl, purpose)}>
          start
        </button>
        <button type="button" onClick={() => cancelPull("gemma2:2b")}>
          cancel
        </button>
        <output>{task ? `${task.status}|${task.progress?.status ?? ""}|${task.errorMessage ?? ""}` : "none"}</output>
      </div>
    );
  }

  it("ignores a second start while pulling, and cancelling ends as cancelled", async () => {
    server = await startFakeOllama({
      pull: (_name, stream) => {
        stream.send({ status: "downloading", total: 10, completed: 1 });
      },
    });
    const backend = installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(
      <OllamaPullProvider>
        <Probe baseUrl={server.baseUrl} purpose="translation" />
      </OllamaPullProvider>,
    );
    await user.click(screen.getByRole("button", { name: "start" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("pulling|downloading|"));
    await user.click(screen.getByRole("button", { name: "start" }));
    await user.click(screen.getByRole("button", { name: "cancel" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("cancelled||"));
    expect(server.pulls).toEqual(["gemma2:2b"]);
    expect(settingWrites(backend)).toEqual([]);
  });

  it("stores the translation model when a translation download finishes", async () => {
    server = await startFakeOllama();
    const backend = installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(
      <OllamaPullProvider>
        <Probe baseUrl={server.baseUrl} purpose="translation" />
      </OllamaPullProvider>,
    );
    await user.click(screen.getByRole("button", { name: "start" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("completed||"));
    expect(settingWrites(backend)).toEqual([["ollama_translation_model", "gemma2:2b"]]);
  });

  it("shows a classified message for a failed download", async () => {
    server = await startFakeOllama({
      pull: (_name, stream) => {
        stream.send({ error: "pull model manifest: file does not exist" });
        stream.end();
      },
    });
    installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(
      <OllamaPullProvider>
        <Probe baseUrl={server.baseUrl} purpose="vision" />
      </OllamaPullProvider>,
    );
    await user.click(screen.getByRole("button", { name: "start" }));
    const message = "This model isn't in the Ollama library. Check that the model name (tag) is right.";
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(`error||${message}`));
    expect(screen.getAllByText(message).length).toBeGreaterThan(0);
  });
});
