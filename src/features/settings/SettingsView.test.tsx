import { cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "../../ipc/bridge";
import type { SettingsTarget } from "../../shared/navigation";
import { SettingsView } from "./SettingsView";
import { TAG_TRANSLATION_LANGUAGE_TARGET } from "../preferences/targets";
import { installFakeBackend } from "./testing/fakeBackend";
import { renderWithProviders } from "./testing/renderWithProviders";

// The hosted pages belong to other parts of the app; stand-ins show which
// page and sub-tab the view chose.
vi.mock("./ai/AiProvidersPage", () => ({
  AiSettingsSection: ({ subTab }: { subTab: string }) => (
    <div>
      <p>ai page: {subTab}</p>
      {subTab === "translation" && <input id="tag-translation-language" aria-label="tag language" />}
    </div>
  ),
}));
vi.mock("../sync", () => ({ SyncSettingsPage: () => <p>sync page</p> }));
vi.mock("../usage", () => ({ UsageDashboard: () => <p>usage page</p> }));

beforeEach(() => {
  installFakeBackend();
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

function renderView(target?: SettingsTarget) {
  const result = renderWithProviders(<SettingsView target={target} />);
  const show = (next?: SettingsTarget) => result.rerender(<SettingsView target={next} />);
  return { ...result, show };
}

const aiGroupRow = () => screen.getByRole("button", { name: "AI Settings" });

describe("SettingsView", () => {
  it("opens on General and shows the providers sub-tab when AI Settings is chosen", async () => {
    const user = userEvent.setup();
    renderView();
    expect(screen.getByRole("heading", { level: 1, name: "General" })).toBeTruthy();
    await user.click(aiGroupRow());
    expect(screen.getByText("ai page: providers")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Vision Providers" }).getAttribute("aria-current")).toBe("page");
  });

  it("keeps the sub-tab when its own category is chosen again, and resets it after another category", async () => {
    const user = userEvent.setup();
    renderView({ category: "ai-providers", aiSubTab: "translation" });
    await user.click(aiGroupRow());
    expect(screen.getByText("ai page: translation")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "General" }));
    await user.click(aiGroupRow());
    expect(screen.getByText("ai page: providers")).toBeTruthy();
  });

  it("stays where it is when shown again without a target", async () => {
    const user = userEvent.setup();
    const { show } = renderView();
    await user.click(screen.getByRole("button", { name: "Background Translation" }));
    show(undefined);
    expect(screen.getByText("ai page: background-translation")).toBeTruthy();
  });

  it.each([
    ["analysis-usage", "usage page"],
    ["sync", "sync page"],
  ] as const)("shows the %s page for its target", (category, text) => {
    renderView({ category });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("re-applies a target with the same values each time it is given anew", async () => {
    const user = userEvent.setup();
    const { show } = renderView({ ...TAG_TRANSLATION_LANGUAGE_TARGET });
    expect(document.activeElement?.id).toBe("tag-translation-language");
    await user.click(screen.getByRole("button", { name: "General" }));
    show({ ...TAG_TRANSLATION_LANGUAGE_TARGET });
    expect(screen.getByText("ai page: translation")).toBeTruthy();
    expect(document.activeElement?.id).toBe("tag-translation-language");
  });

  it("forgets a focus request that names no element", async () => {
    const user = userEvent.setup();
    renderView({ category: "ai-providers", aiSubTab: "providers", focusId: "tag-translation-language" });
    expect(document.activeElement).toBe(document.body);
    // Reaching a page that has the element later must not pull the focus.
    await user.click(screen.getByRole("button", { name: "Tag Translation" }));
    expect(document.activeElement?.id).not.toBe("tag-translation-language");
  });

  it("opens the tag-translation language field from the General page's language link", async () => {
    const user = userEvent.setup();
    renderView();
    await user.click(screen.getByRole("button", { name: "Go to tag translation settings" }));
    expect(screen.getByText("ai page: translation")).toBeTruthy();
    expect(document.activeElement?.id).toBe("tag-translation-language");
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ block: "nearest" });
  });
});
