import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "../../ipc/bridge";
import type { AppView } from "../../shared/navigation";
import { DEMO_SEED_ID } from "../../data/demoSeed";
import { errorReporter } from "../../features/errorReporting";
import { installFakeBackend, type FakeBackend } from "../../features/settings/testing/fakeBackend";
import { renderWithProviders } from "../../features/settings/testing/renderWithProviders";
import { DemoDeleteDialog, DemoTips } from "../../features/library/demo/DemoCard";
import { OnboardingHost } from "./Onboarding";
import { prepareOnboarding } from "./onboardingFlow";

let views: AppView[];
let fake: FakeBackend;

function backend(libraryIds: string[] = []) {
  fake = installFakeBackend({
    search_vault_images_paginated: () => ({
      items: libraryIds.map((id) => ({ id })),
      totalCount: libraryIds.length,
      nextCursor: null,
      tagsByImageId: {}, personaIdsByImageId: {},
    }),
    seed_demo_image: () => ({ id: DEMO_SEED_ID, isDemo: true }),
  });
}

function renderHost() {
  views = [];
  return renderWithProviders(<OnboardingHost />, { onView: (view) => views.push(view) });
}

beforeEach(() => {
  window.localStorage.clear();
  vi.spyOn(errorReporter, "setEnabled").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

describe("OnboardingHost", () => {
  it("shows nothing once the flow is complete", async () => {
    backend();
    fake.settings.set("has_completed_onboarding", "true");
    const { client } = renderHost();
    // The host's run is shared, so this waits for the host's own answer.
    await expect(prepareOnboarding(client)).resolves.toBe("skip");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("seed_demo_image")).toHaveLength(0);
  });

  it.each([
    [null, "Explore Corvana"],
    ["ja", null],
    [null, "Set Up API Key"],
  ])("opens with no language chosen (%s stored); a press before a choice is refused", async (stored, buttonName) => {
    if (stored !== null) window.localStorage.setItem("uiLanguage", stored);
    backend();
    const user = userEvent.setup();
    renderHost();
    const group = await screen.findByRole("radiogroup");
    expect(screen.getAllByRole("radio").filter((radio) => radio.getAttribute("aria-checked") === "true")).toEqual([]);
    expect(group.getAttribute("aria-invalid")).toBe("false");
    const primary = screen.getAllByRole("button").find((button) => button.className.includes("welcome-modal__button--primary"))!;
    await waitFor(() => expect(document.activeElement).toBe(primary));
    const target = buttonName === null ? primary : screen.getByRole("button", { name: buttonName });
    const viewsBefore = [...views];

    await user.click(target);
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("welcome-modal__error");
    if (stored === null) expect(alert.textContent).toBe("Please select a language to continue");
    const refused = screen.getByRole("radiogroup");
    expect(refused.getAttribute("aria-invalid")).toBe("true");
    expect(refused.getAttribute("data-invalid")).toBe("true");
    // Each further press makes the group anew, so its shake plays again.
    await user.click(target);
    expect(screen.getByRole("radiogroup")).not.toBe(refused);
    // Nothing else happened: still the welcome dialog, nothing stored.
    expect(screen.getAllByRole("radio")).toHaveLength(7);
    expect(fake.callsOf("set_app_setting")).toHaveLength(0);
    expect(views).toEqual(viewsBefore);

    await user.click(screen.getAllByRole("radio")[0]!);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("radiogroup").getAttribute("aria-invalid")).toBe("false");
  });

  it("explore, then allow: stores the choices, enables reports and shows the library", async () => {
    backend();
    const user = userEvent.setup();
    renderHost();
    await user.click(await screen.findByRole("radio", { name: "English" }));
    expect(screen.getByRole("radio", { name: "English" }).getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByRole("button", { name: "Explore Corvana" }));
    expect(screen.getByText(/You can change this any time in Settings > General\./)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Allow" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.settings.get("app_language")).toBe("en");
    expect(fake.settings.get("include_translations_in_cloud_decompose")).toBe("false");
    expect(fake.settings.get("error_reporting_opted_in")).toBe("true");
    expect(fake.settings.get("has_completed_onboarding")).toBe("true");
    expect(errorReporter.setEnabled).toHaveBeenCalledWith(true);
    expect(views.at(-1)).toEqual({ name: "all-vault", filter: "all" });
  });

  it("switches the interface language at once and opens AI Settings after set-up and decline", async () => {
    backend();
    const user = userEvent.setup();
    renderHost();
    await user.click(await screen.findByRole("radio", { name: "한국어" }));
    await waitFor(() => expect(document.documentElement.getAttribute("lang")).toBe("ko"));
    expect(window.localStorage.getItem("uiLanguage")).toBe("ko");
    const buttons = screen.getAllByRole("button").filter((button) => button.className.includes("welcome-modal__button"));
    await user.click(buttons[0]!); // the set-up choice, whatever its Korean text
    const consentButtons = await screen.findAllByRole("button");
    await user.click(consentButtons.find((button) => !button.className.includes("--primary") && button.className.includes("welcome-modal__button"))!);

    await waitFor(() => expect(views.at(-1)?.name).toBe("settings"));
    expect(views.at(-1)).toEqual({ name: "settings", target: { category: "ai-providers", aiSubTab: "providers" } });
    expect(fake.settings.get("error_reporting_opted_in")).toBe("false");
    expect(fake.settings.get("app_language")).toBe("ko");
    expect(fake.settings.get("include_translations_in_cloud_decompose")).toBe("true");
  });

  it("does not mark the flow complete when the consent cannot be stored, and still closes", async () => {
    backend();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    renderHost();
    await user.click(await screen.findByRole("radio", { name: "English" }));
    await user.click(screen.getByRole("button", { name: "Explore Corvana" }));
    await waitFor(() => expect(fake.settings.get("app_language")).toBe("en"));
    fake.handlers.set_app_setting = () => {
      throw "database error: disk full";
    };
    await user.click(screen.getByRole("button", { name: "No thanks" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.settings.has("has_completed_onboarding")).toBe(false);
    expect(errorReporter.setEnabled).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("saving the error-reporting choice failed", expect.any(Error));
  });
});

describe("demo card pieces", () => {
  it("lists the four tips for the demo's metadata and nothing for other images", () => {
    installFakeBackend();
    const { rerender } = renderWithProviders(<DemoTips metadata='{"demo":true}' />);
    expect(screen.getAllByRole("listitem").map((item) => item.querySelector("strong")?.textContent)).toEqual([
      "Atomic Tokens & Basket",
      "Analysis Persona",
      "Tag Insights",
      "{Variable} Templates",
    ]);
    rerender(<DemoTips metadata="{oops" />);
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("confirms the demo's deletion with the focus on Delete, and shows a failure", async () => {
    installFakeBackend();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const user = userEvent.setup();
    renderWithProviders(
      <DemoDeleteDialog onConfirm={onConfirm} onCancel={onCancel} isPending={false} errorMessage="not found" />,
    );
    expect(document.activeElement?.textContent).toBe("Delete");
    expect(screen.getByRole("alert").textContent).toBe("not found");
    await user.keyboard("{Enter}");
    expect(onConfirm).toHaveBeenCalledOnce();
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledOnce();
  });
});
