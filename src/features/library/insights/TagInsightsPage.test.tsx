import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeBackend } from "../../../testing/fakeTransport";
import { setTransport } from "../../../ipc/bridge";
import type { TagCatalogEntry } from "../../../ipc/bindings.generated";
import { DecomposeQueueProvider } from "../../analysis";
import { SemanticSearchProvider, TagTranslationProvider } from "../../translation";
import { InspectorProvider } from "../gallery";
import { TagCopyProvider } from "../tags";
import { makeWrapper } from "../templates/testing";
import { TagInsightsPage } from "./TagInsightsPage";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const Base = makeWrapper();
function Wrapper({ children }: { children: ReactNode }) {
  return (
    <Base>
      <DecomposeQueueProvider>
        <SemanticSearchProvider loadModel={() => new Promise(() => {})}>
          <TagTranslationProvider>
            <InspectorProvider>
              <TagCopyProvider>{children}</TagCopyProvider>
            </InspectorProvider>
          </TagTranslationProvider>
        </SemanticSearchProvider>
      </DecomposeQueueProvider>
    </Base>
  );
}

const subjects: TagCatalogEntry[] = Array.from({ length: 120 }, (_, i) => ({
  tagKey: `subject ${String(i).padStart(3, "0")}`,
  tagEn: `subject ${String(i).padStart(3, "0")}`,
  category: "SUBJECT",
  count: 200 - i,
}));
const hair: TagCatalogEntry[] = [
  { tagKey: "red hair", tagEn: "red hair", category: "HAIR_STYLE", count: 3 },
  { tagKey: "bun", tagEn: "bun", category: "HAIR_STYLE", count: 1 },
];

function renderPage() {
  const backend = installFakeBackend({
    get_app_setting: null,
    get_cached_tag_translations: [],
    list_personas: [{ id: "p1", name: "Alice", isDeleted: false }],
    get_tag_catalog: [...subjects, ...hair],
    get_cooccurring_tags: [{ tagKey: "red hair", tagEn: "red hair", category: "HAIR_STYLE", count: 2, percentage: 67 }],
    search_vault_images_paginated: { items: [], totalCount: 1, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} },
  });
  render(<TagInsightsPage />, { wrapper: Wrapper });
  return backend;
}

const subjectRows = () => screen.queryAllByRole("button", { name: /^subject \d{3}/ });

describe("tag insights", () => {
  it("opens the largest category, pages it by 50 and selects the most used tag", async () => {
    const user = userEvent.setup();
    renderPage();
    await waitFor(() => expect(subjectRows()).toHaveLength(50));
    // The smaller category starts collapsed.
    expect(screen.queryByRole("button", { name: /^red hair/ })).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("121 tags");

    await user.click(screen.getByRole("button", { name: "Show 50 more · 70 left" }));
    expect(subjectRows()).toHaveLength(100);
    await user.click(screen.getByRole("button", { name: "Show 20 more · 20 left" }));
    expect(subjectRows()).toHaveLength(120);
    expect(screen.queryByRole("button", { name: /^Show \d+ more/ })).toBeNull();

    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("subject 000");
    expect(await screen.findByText("Used in 1 image")).toBeTruthy();
    expect(await screen.findByText("67%")).toBeTruthy();
  });

  it("expands every group while searching and restores the collapsed ones after", async () => {
    const user = userEvent.setup();
    renderPage();
    await waitFor(() => expect(subjectRows()).toHaveLength(50));
    const search = screen.getByPlaceholderText("Search tags…");
    await user.type(search, "hair");
    await waitFor(() => expect(screen.getByRole("button", { name: /^red hair/ })).toBeTruthy());
    // The rare "bun" stays hidden, and so do tags that do not match.
    expect(screen.getByRole("status").textContent).toBe("1 result");
    expect(subjectRows()).toHaveLength(0);
    await user.clear(search);
    await waitFor(() => expect(subjectRows()).toHaveLength(50));
    expect(screen.queryByRole("button", { name: /^red hair/ })).toBeNull();
  });

  it("returns every group to one page when the sort changes", async () => {
    const user = userEvent.setup();
    renderPage();
    await waitFor(() => expect(subjectRows()).toHaveLength(50));
    await user.click(screen.getByRole("button", { name: "Show 50 more · 70 left" }));
    await user.click(screen.getByRole("button", { name: "Name" }));
    expect(subjectRows()).toHaveLength(50);
  });

  it("shows rare tags once a persona is chosen and hides them again for all personas", async () => {
    const user = userEvent.setup();
    const backend = renderPage();
    await waitFor(() => expect(subjectRows()).toHaveLength(50));
    const rare = screen.getByRole("switch", { name: "Show rare tags" });
    expect(rare.getAttribute("aria-checked")).toBe("false");
    await user.click(screen.getByRole("button", { name: "Filter by persona" }));
    await user.click(screen.getByRole("option", { name: "Alice" }));
    expect(rare.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(backend.callsOf("get_tag_catalog").some((args) => args.personaId === "p1")).toBe(true));
    await user.click(screen.getByRole("button", { name: "Filter by persona" }));
    await user.click(screen.getByRole("option", { name: "All Personas" }));
    expect(rare.getAttribute("aria-checked")).toBe("false");
  });
});
