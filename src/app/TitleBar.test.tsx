import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setTransport } from "../ipc/bridge";
import { I18nProvider } from "../shared/i18n";
import { AppNavigationProvider, useAppNavigation } from "../shared/navigation";
import { installFakeBackend, type FakeBackend } from "../testing/fakeTransport";
import { TitleBar } from "./TitleBar";

function Bar() {
  const { view } = useAppNavigation();
  return <TitleBar currentView={view} />;
}

describe("TitleBar", () => {
  let backend: FakeBackend;

  beforeEach(() => {
    backend = installFakeBackend({
      "plugin:window|toggle_maximize": null,
      "plugin:window|start_dragging": null,
      "plugin:window|minimize": null,
      "plugin:window|close": () => {
        throw "plugin:window|close is not available on this platform";
      },
      get_app_setting: null,
      has_api_key: false,
    });
    render(
      <I18nProvider>
        <QueryClientProvider client={new QueryClient()}>
          <AppNavigationProvider>
            <Bar />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
  });
  afterEach(cleanup);

  // The operations asked for; the bar's own question whether the window is maximized aside.
  const windowCalls = () =>
    backend.calls
      .map((c) => c.command)
      .filter((c) => c.startsWith("plugin:") && c !== "plugin:window|is_maximized");

  it("starts at the vault and the status button opens the AI settings", async () => {
    const title = document.querySelector(".app-titlebar-title")!;
    expect(title.textContent).toBe("corvana — All Vault");
    fireEvent.click(screen.getByTitle("Open Vision Provider settings"));
    await waitFor(() => expect(title.textContent).toBe("corvana — Settings"));
  });

  it("a press on the empty part drags; a double press toggles maximize; presses on buttons do neither", async () => {
    const bar = document.querySelector(".app-titlebar")!;
    const status = screen.getByTitle("Open Vision Provider settings");
    fireEvent.mouseDown(status, { button: 0, detail: 1 });
    fireEvent.mouseDown(status, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    await waitFor(() =>
      expect(windowCalls()).toEqual(["plugin:window|start_dragging", "plugin:window|toggle_maximize"]),
    );
  });

  it("draws its own window buttons on a frameless window; a refused close changes nothing", async () => {
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() =>
      expect(windowCalls()).toEqual([
        "plugin:window|minimize",
        "plugin:window|toggle_maximize",
        "plugin:window|close",
      ]),
    );
    expect(document.querySelector(".app-titlebar-title")?.textContent).toBe("corvana — All Vault");
  });

  it("shows restore while the window is maximized and maximize again once it is restored", async () => {
    const button = () => document.querySelectorAll(".app-titlebar-windows-button")[1]!;
    expect(button().getAttribute("aria-label")).toBe("Maximize");
    act(() => backend.emit("window-state", { maximized: true }));
    await waitFor(() => expect(button().getAttribute("aria-label")).toBe("Restore"));
    expect(button().textContent).toBe("❐");
    act(() => backend.emit("window-state", { maximized: false }));
    await waitFor(() => expect(button().getAttribute("aria-label")).toBe("Maximize"));
    expect(button().textContent).toBe("▢");
  });
});

describe("TitleBar of a window that opens maximized", () => {
  afterEach(cleanup);

  it("asks the host and shows restore", async () => {
    installFakeBackend({ "plugin:window|is_maximized": true, get_app_setting: null, has_api_key: false });
    render(
      <I18nProvider>
        <QueryClientProvider client={new QueryClient()}>
          <AppNavigationProvider>
            <Bar />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
    expect(await screen.findByRole("button", { name: "Restore" })).toBeTruthy();
  });
});

describe("TitleBar provider status while the settings load", () => {
  afterEach(cleanup);

  it.each([
    [
      "a custom provider",
      { vision_provider: "custom", custom_base_url: "http://127.0.0.1:1234", custom_model: "llava" },
      true,
      "Custom · 127.0.0.1:1234 / llava",
    ],
    ["a cloud provider with its key", { vision_provider: "openai", openai_model: "gpt-4o" }, true, "Cloud · OpenAI / gpt-4o"],
    ["a cloud provider without a key", { vision_provider: "anthropic" }, false, "Cloud · Missing Key"],
  ])("with %s says nothing until its settings are read, then the real status", async (_name, settings, hasKey, label) => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => {
      release = resolve;
    });
    const stored: Record<string, string> = settings;
    installFakeBackend({
      get_app_setting: async ({ key }: Record<string, unknown>) => {
        await gate;
        return stored[key as string] ?? null;
      },
      has_api_key: async () => {
        await gate;
        return hasKey;
      },
    });
    render(
      <I18nProvider>
        <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
          <AppNavigationProvider>
            <Bar />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
    const status = screen.getByTitle("Open Vision Provider settings");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(status.getAttribute("data-checking")).toBe("true");
    expect(status.getAttribute("data-connected")).toBe("false");
    expect(status.textContent).toBe("");
    release();
    await waitFor(() => expect(status.textContent).toBe(label));
    expect(status.getAttribute("data-checking")).toBeNull();
    expect(status.getAttribute("data-connected")).toBe(label.includes("Missing") ? "false" : "true");
  });
});

describe("TitleBar in a browser tab", () => {
  const calls: string[] = [];

  beforeEach(() => {
    calls.length = 0;
    // The serve host's transport: the page runs in a browser tab.
    setTransport({
      serveToken: "0123456789abcdef",
      async invoke(command) {
        calls.push(command);
        return command === "has_api_key" ? false : null;
      },
      async listen() {
        return () => undefined;
      },
    });
    render(
      <I18nProvider>
        <QueryClientProvider client={new QueryClient()}>
          <AppNavigationProvider>
            <Bar />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
  });
  afterEach(() => {
    cleanup();
    setTransport(null);
  });

  it("offers only quitting, says what it does, and the bar moves no window", async () => {
    expect(screen.queryByLabelText("Minimize")).toBeNull();
    expect(screen.queryByLabelText("Maximize")).toBeNull();
    expect(screen.queryByLabelText("Close")).toBeNull();
    const quit = screen.getByRole("button", { name: "Quit Corvana" });
    expect(quit.getAttribute("title")).toMatch(/Stops Corvana/);
    const bar = document.querySelector(".app-titlebar")!;
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.click(quit);
    const acts = ["minimize", "toggle_maximize", "start_dragging", "close"].map((c) => `plugin:window|${c}`);
    await waitFor(() => expect(calls.filter((c) => acts.includes(c))).toEqual(["plugin:window|close"]));
  });
});
