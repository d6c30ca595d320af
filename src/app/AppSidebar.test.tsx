import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { FilterProvider, useFilterState } from "../features/library/vault";
import { AppSidebar } from "./AppSidebar";
import { I18nProvider } from "../shared/i18n";
import { AppNavigationProvider, useAppNavigation, viewTitle } from "../shared/navigation";
import { installFakeBackend } from "../testing/fakeTransport";
import { ToastProvider } from "../shared/ui";

const PERSONA = {
  id: "p1",
  name: "Mira",
  description: null,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  localUpdatedAt: "2026-01-01T00:00:00Z",
  isDeleted: false,
  targetCategories: null,
  icon: "user",
};

let toggleTag: (tag: string) => void = () => undefined;

function Harness() {
  const { view, setView } = useAppNavigation();
  const filter = useFilterState();
  toggleTag = filter.toggleTag;
  return (
    <>
      <AppSidebar currentView={view} onNavigate={setView} />
      <output data-testid="view">{viewTitle(view)}</output>
      <output data-testid="tags">{filter.selectedTags.join(",")}</output>
    </>
  );
}

describe("AppSidebar", () => {
  beforeEach(() => {
    installFakeBackend({ list_personas: [PERSONA], get_app_setting: null });
    render(
      <I18nProvider>
        <QueryClientProvider client={new QueryClient()}>
          <AppNavigationProvider>
            <ToastProvider>
              <FilterProvider>
                <Harness />
              </FilterProvider>
            </ToastProvider>
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
  });
  afterEach(cleanup);

  const row = (name: string) => screen.getByRole("button", { name });
  const shown = () => screen.getByTestId("view").textContent;
  const tags = () => screen.getByTestId("tags").textContent;

  it("starts with All Vault active", () => {
    expect(row("All Vault").getAttribute("aria-current")).toBe("page");
    expect(row("Inbox").getAttribute("aria-current")).toBeNull();
  });

  it("keeps the vault filter between the vault views and through Settings, and clears it for a persona", async () => {
    act(() => toggleTag("red hair"));
    fireEvent.click(row("Inbox"));
    await waitFor(() => expect(shown()).toBe("Inbox"));
    expect(row("Inbox").getAttribute("aria-current")).toBe("page");
    expect(tags()).toBe("red hair");

    fireEvent.click(row("Settings"));
    await waitFor(() => expect(shown()).toBe("Settings"));
    fireEvent.click(row("All Vault"));
    await waitFor(() => expect(shown()).toBe("All Vault"));
    expect(tags()).toBe("red hair");

    fireEvent.click(await screen.findByText("Mira"));
    await waitFor(() => expect(shown()).toBe("Persona"));
    expect(tags()).toBe("");
  });

  it("the logo goes back to All Vault", async () => {
    fireEvent.click(row("Templates"));
    await waitFor(() => expect(shown()).toBe("Prompt Templates"));
    fireEvent.click(row("corvana"));
    await waitFor(() => expect(shown()).toBe("All Vault"));
  });
});
