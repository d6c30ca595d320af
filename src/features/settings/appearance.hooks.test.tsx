import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import indexHtml from "../../../index.html?raw";
import { setTransport } from "../../ipc/bridge";
import { AppearanceSection } from "./AppearanceSection";
import { GalleryDensityPicker } from "../library/gallery/GalleryDensityPicker";
import {
  useApplyAccentColorSetting,
  useApplyTagColorModeSetting,
  useApplyThemeSetting,
  useCardViewMode,
  useGalleryDensity,
} from "../preferences/appearance";
import { installFakeBackend } from "./testing/fakeBackend";
import { renderWithProviders } from "./testing/renderWithProviders";

const root = document.documentElement;

function resetPage() {
  root.removeAttribute("data-theme");
  root.removeAttribute("data-tag-colors");
  root.removeAttribute("style");
  window.localStorage.clear();
}

beforeEach(resetPage);
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
  resetPage();
});

describe("first paint", () => {
  const script = /<script>\s*(\/\* appearance pre-paint \*\/[\s\S]*?)<\/script>/.exec(indexHtml)![1]!;
  const runScript = () => new Function(script)();

  it.each([
    [{}, "dark", "#8B5CF6", "color"],
    [{ theme: "light", accentColor: "rose", tagColorMode: "mono" }, "light", "#F43F5E", "mono"],
    [{ theme: "Light", accentColor: "teal", tagColorMode: "Mono" }, "dark", "#8B5CF6", "color"],
    [{ accentColor: "toString" }, "dark", "#8B5CF6", "color"],
  ])("paints %o as theme %s, accent %s, chips %s", (stored, theme, accent, chips) => {
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    runScript();
    expect(root.getAttribute("data-theme")).toBe(theme);
    expect(root.style.getPropertyValue("--color-accent")).toBe(accent);
    expect(root.getAttribute("data-tag-colors")).toBe(chips);
  });

  it("paints the defaults when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    runScript();
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.style.getPropertyValue("--color-accent-rgb")).toBe("139, 92, 246");
    expect(root.getAttribute("data-tag-colors")).toBe("color");
  });
});

function Reconcile() {
  useApplyThemeSetting();
  useApplyAccentColorSetting();
  useApplyTagColorModeSetting();
  return null;
}

describe("reconciling with the settings table", () => {
  it("lets the stored values win and rewrites local storage, without correcting the table", async () => {
    const fake = installFakeBackend();
    fake.settings.set("theme", "light");
    fake.settings.set("accent_color", "teal");
    window.localStorage.setItem("tagColorMode", "mono");
    root.setAttribute("data-theme", "dark");
    root.setAttribute("data-tag-colors", "mono");

    renderWithProviders(<Reconcile />);
    await waitFor(() => expect(root.getAttribute("data-tag-colors")).toBe("color"));
    await waitFor(() => expect(root.getAttribute("data-theme")).toBe("light"));
    await waitFor(() => expect(window.localStorage.getItem("accentColor")).toBe("purple"));
    expect(root.style.getPropertyValue("--color-accent")).toBe("#8B5CF6");
    expect(window.localStorage.getItem("theme")).toBe("light");
    expect(window.localStorage.getItem("tagColorMode")).toBe("color");
    expect(fake.settings.get("accent_color")).toBe("teal");
  });

  it.each(["", "blue", null])("keeps the first-paint theme and accent for a stored theme %o", async (value) => {
    const fake = installFakeBackend();
    if (value !== null) fake.settings.set("theme", value);
    fake.settings.set("accent_color", "");
    root.setAttribute("data-theme", "light");
    root.style.setProperty("--color-accent", "#3B82F6");
    renderWithProviders(<Reconcile />);
    await waitFor(() => expect(root.getAttribute("data-tag-colors")).toBe("color"));
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(root.style.getPropertyValue("--color-accent")).toBe("#3B82F6");
    expect(window.localStorage.getItem("theme")).toBeNull();
  });
});

describe("appearance card", () => {
  it("changes the tag colours at once and puts them back when the store fails", async () => {
    let fail: (text: string) => void = () => {};
    installFakeBackend({
      set_app_setting: () => new Promise((_resolve, reject) => (fail = reject)),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    root.setAttribute("data-tag-colors", "color");
    const user = userEvent.setup();
    renderWithProviders(<AppearanceSection />);
    const mono = await screen.findByRole("button", { name: "Monotone" });
    await waitFor(() => expect((mono as HTMLButtonElement).disabled).toBe(false));
    await user.click(mono);
    expect(root.getAttribute("data-tag-colors")).toBe("mono");
    expect(window.localStorage.getItem("tagColorMode")).toBe("mono");
    fail("database error: busy");
    await waitFor(() => expect(root.getAttribute("data-tag-colors")).toBe("color"));
    expect(window.localStorage.getItem("tagColorMode")).toBe("color");
  });

  it("applies a theme and an accent only once stored, and marks the stored choices", async () => {
    const fake = installFakeBackend();
    root.setAttribute("data-theme", "dark");
    const user = userEvent.setup();
    renderWithProviders(<AppearanceSection />);
    expect((screen.getByRole("button", { name: "Dark" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Purple" }).getAttribute("aria-pressed")).toBe("true");

    await user.click(screen.getByRole("button", { name: "Light" }));
    await waitFor(() => expect(root.getAttribute("data-theme")).toBe("light"));
    expect(fake.settings.get("theme")).toBe("light");
    expect(window.localStorage.getItem("theme")).toBe("light");

    await user.click(screen.getByRole("button", { name: "Emerald" }));
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Emerald" }).getAttribute("aria-pressed")).toBe("true"),
    );
    expect(root.style.getPropertyValue("--color-accent")).toBe("#10B981");
    expect(window.localStorage.getItem("accentColor")).toBe("emerald");
  });

  it("changes nothing when storing the theme fails", async () => {
    installFakeBackend({
      set_app_setting: () => {
        throw "database error: busy";
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    root.setAttribute("data-theme", "dark");
    const user = userEvent.setup();
    renderWithProviders(<AppearanceSection />);
    await user.click(screen.getByRole("button", { name: "Light" }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(window.localStorage.getItem("theme")).toBeNull();
  });
});

describe("gallery view state", () => {
  function GalleryState() {
    const mode = useCardViewMode();
    const [density, setDensity] = useGalleryDensity();
    return (
      <div>
        <p>mode {mode}</p>
        <p>density {density}</p>
        <button type="button" onClick={() => setDensity("large")}>
          large
        </button>
      </div>
    );
  }

  it("starts from local storage and follows the stored card style, even a missing one", async () => {
    installFakeBackend();
    window.localStorage.setItem("cardViewMode", "minimal");
    window.localStorage.setItem("gallery-density", "huge");
    renderWithProviders(<GalleryState />);
    expect(screen.getByText("mode minimal")).toBeTruthy();
    expect(screen.getByText("density normal")).toBeTruthy();
    await screen.findByText("mode detailed");
    expect(window.localStorage.getItem("cardViewMode")).toBe("detailed");
  });

  it("keeps the chosen density in local storage", async () => {
    installFakeBackend();
    const user = userEvent.setup();
    renderWithProviders(<GalleryState />);
    await user.click(screen.getByRole("button", { name: "large" }));
    expect(screen.getByText("density large")).toBeTruthy();
    expect(window.localStorage.getItem("gallery-density")).toBe("large");
  });
});

describe("GalleryDensityPicker", () => {
  it("names each density with its grid and offers only the other two", async () => {
    const onChange = vi.fn();
    const user = userEvent.setup();
    renderWithProviders(<GalleryDensityPicker density="normal" onChange={onChange} />);
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual([
      "Compact (3x3)",
      "Normal (2x2)",
      "Large (1x1)",
    ]);
    expect(buttons.map((button) => (button as HTMLButtonElement).disabled)).toEqual([false, true, false]);
    expect(buttons[1]!.getAttribute("aria-pressed")).toBe("true");
    await user.click(buttons[0]!);
    expect(onChange).toHaveBeenCalledWith("compact");
  });
});
