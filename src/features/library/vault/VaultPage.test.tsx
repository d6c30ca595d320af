import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { prefetchVaultOpening } from "../data";
import { installFakeBackend, makeImage, newTestQueryClient, renderInLibrary, type FakeBackend } from "../testing/harness";
import { VaultPage } from "./VaultPage";

let backend: FakeBackend;
let library: SourceImage[];

function install(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  backend = installFakeBackend({
    get_app_setting: () => null,
    list_all_source_images: () => library,
    list_unmapped_source_images: () => [],
    get_vault_filter_facets: (args) => {
      const images = args.unmappedOnly ? [] : library;
      const counts = new Map<string | null, number>();
      for (const image of images) counts.set(image.subjectType, (counts.get(image.subjectType) ?? 0) + 1);
      return {
        imageCount: images.length,
        subjectTypes: [...counts].map(([subjectType, count]) => ({ subjectType, count })),
        tags: [],
        categoryTags: [],
      };
    },
    list_personas: () => [],
    search_vault_images_paginated: () => ({
      items: library,
      totalCount: library.length,
      nextCursor: null,
      tagsByImageId: {}, personaIdsByImageId: {},
    }),
    ...extra,
  });
}

const searches = () => backend.callsOf("search_vault_images_paginated").map((c) => c.input as Record<string, unknown>);

/** The window's inner height, as a resize would set it. */
function setWindowHeight(height: number) {
  act(() => {
    window.innerHeight = height;
    window.dispatchEvent(new Event("resize"));
  });
}

const jsdomHeight = window.innerHeight;

beforeEach(() => {
  window.localStorage.clear();
  // A tall window unless a test says otherwise: the filters show unfolded.
  window.innerHeight = 1000;
  library = [];
  install();
});

afterEach(() => {
  setTransport(null);
  window.innerHeight = jsdomHeight;
});

describe("VaultPage", () => {
  it("searches only when Enter commits the typed text", async () => {
    library = [makeImage("a")];
    const user = userEvent.setup();
    renderInLibrary(<VaultPage filter="all" />);
    await waitFor(() => expect(searches()).toHaveLength(1));

    const box = screen.getByPlaceholderText("Search by tag or filename... (Enter to search)");
    await user.type(box, "red hat");
    expect(searches()).toHaveLength(1);
    await user.keyboard("{Enter}");
    await waitFor(() => expect(searches().at(-1)).toMatchObject({ query: "red hat", unmappedOnly: false }));
  });

  it("the Inbox without unlinked images says so and keeps the density toggle", async () => {
    library = [makeImage("a")];
    install({
      search_vault_images_paginated: (args) => {
        const input = args.input as { unmappedOnly: boolean };
        return { items: input.unmappedOnly ? [] : library, totalCount: input.unmappedOnly ? 0 : 1, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
      },
    });
    renderInLibrary(<VaultPage filter="inbox" />);
    expect(await screen.findByText("Nothing unlinked — every image is attached to at least one persona.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Compact (3x3)" })).toBeTruthy();
    expect(searches()[0]).toMatchObject({ unmappedOnly: true, personaId: null });
  });

  it("draws the answers asked for as the app starts at once, without asking again", async () => {
    const client = newTestQueryClient();
    prefetchVaultOpening(client);
    await waitFor(() => expect(client.isFetching()).toBe(0));
    expect(backend.calls.map((c) => c.command).sort()).toEqual([
      "get_vault_filter_facets",
      "list_personas",
      "search_vault_images_paginated",
    ]);

    renderInLibrary(<VaultPage filter="all" />, client);
    // The first render already knows the library is empty: no skeleton in between.
    expect(screen.getByText("No reference images yet.")).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(searches()).toHaveLength(1);
    expect(backend.callsOf("get_vault_filter_facets")).toHaveLength(1);
  });

  it("asks for no list of every persona link: the cards' links come with their page", async () => {
    library = [makeImage("a"), makeImage("b")];
    install({
      list_personas: () => [{ id: "p1", name: "Ann", isDeleted: false }],
      search_vault_images_paginated: () => ({
        items: library,
        totalCount: library.length,
        nextCursor: null,
        tagsByImageId: {},
        personaIdsByImageId: { a: ["p1"] },
      }),
    });
    renderInLibrary(<VaultPage filter="all" />);
    await waitFor(() => expect(searches()).toHaveLength(1));
    await waitFor(() => expect(backend.callsOf("list_personas")).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(backend.callsOf("list_all_persona_source_image_mappings")).toHaveLength(0);
  });

  it("an empty library shows the library-empty state", async () => {
    renderInLibrary(<VaultPage filter="all" />);
    expect(await screen.findByText("No reference images yet.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Compact (3x3)" })).toBeNull();
  });

  it("a failed search shows its message above the library-empty state", async () => {
    install({
      search_vault_images_paginated: () => {
        throw "invalid input: bad cursor";
      },
    });
    renderInLibrary(<VaultPage filter="all" />);
    expect(await screen.findByText("invalid input: bad cursor")).toBeTruthy();
    expect(await screen.findByText("No reference images yet.")).toBeTruthy();
  });

  it("the last subject type selected turns the filter back to All", async () => {
    library = [makeImage("a", { subjectType: "PHOTO_PERSON" }), makeImage("b", { subjectType: null })];
    const user = userEvent.setup();
    renderInLibrary(<VaultPage filter="all" />);
    const photo = await screen.findByRole("button", { name: /Photo Person/ });
    await user.click(photo);
    await waitFor(() => expect(searches().at(-1)).toMatchObject({ subjectTypes: ["PHOTO_PERSON"] }));
    await user.click(screen.getByRole("button", { name: /Unclassified/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /^All/ }).getAttribute("aria-pressed")).toBe("true"));
    expect(searches().at(-1)).toMatchObject({ subjectTypes: [] });
  });

  it("draws the tag cloud and its category view from the back end's counts, never from every chunk", async () => {
    library = [makeImage("a")];
    const entry = (tagKey: string, tagEn: string, category: string, count: number) => ({ tagKey, tagEn, category, count });
    let release = () => undefined as void;
    const categoriesSent = new Promise<void>((done) => (release = done));
    install({
      get_vault_filter_facets: () => ({
        imageCount: 1,
        subjectTypes: [{ subjectType: null, count: 1 }],
        tags: [entry("cat", "cat", "SUBJECT", 2), entry("wet look", "Wet Look", "SUBJECT", 2), entry("red", "Red", "COLOR", 5)],
        categoryTags: [],
      }),
      get_vault_category_tags: async () => {
        await categoriesSent;
        return {
          entries: [entry("red", "Red", "COLOR", 5), entry("cat", "cat", "SUBJECT", 2), entry("wet look", "Wet Look", "SUBJECT", 2)],
          total: 3,
          nextOffset: null,
        };
      },
    });
    const user = userEvent.setup();
    const { container } = renderInLibrary(<VaultPage filter="all" />);
    await screen.findByText("Wet Look");
    const pills = () => [...container.querySelectorAll(".tag-cloud__pills")].map((list) => list.textContent);
    expect(pills()[0]).toMatch(/Red.*cat.*Wet Look/);
    await user.click(screen.getByRole("button", { name: "By category" }));
    // Placeholders while the per-category counts are on their way.
    expect(screen.getByTestId("tag-cloud-loading")).toBeTruthy();
    release();
    await waitFor(() => expect(pills()).toHaveLength(2));
    expect(screen.queryByTestId("tag-cloud-loading")).toBeNull();
    expect(backend.callsOf("get_vault_category_tags")).toEqual([{ personaId: null, offset: 0, limit: 400 }]);
    expect(backend.callsOf("get_vault_filter_facets").some((c) => c.withCategories === true)).toBe(false);
    expect(backend.callsOf("list_all_prompt_chunks")).toHaveLength(0);
    expect(backend.callsOf("list_all_source_images")).toHaveLength(0);
  });

  it("asks for the category view only as far as the cloud draws it, and counts the rest from its total", async () => {
    library = [makeImage("a")];
    const all = Array.from({ length: 1000 }, (_, i) => ({
      tagKey: `t${String(i).padStart(4, "0")}`,
      tagEn: `t${String(i).padStart(4, "0")}`,
      category: i < 500 ? "COLOR" : "SUBJECT",
      count: 2000 - i,
    }));
    install({
      get_vault_filter_facets: () => ({ imageCount: 1, subjectTypes: [], tags: all.slice(0, 100), categoryTags: [] }),
      get_vault_category_tags: (args) => {
        const offset = args.offset as number;
        const end = Math.min(all.length, offset + (args.limit as number));
        return { entries: all.slice(offset, end), total: all.length, nextOffset: end < all.length ? end : null };
      },
    });
    const user = userEvent.setup();
    const { container } = renderInLibrary(<VaultPage filter="all" />);
    await screen.findByText("t0000");
    await user.click(screen.getByRole("button", { name: "By category" }));
    await waitFor(() => expect(container.querySelectorAll(".tag-cloud__group")).toHaveLength(1));
    expect(container.querySelectorAll(".tag-cloud__group .tag-pill, .tag-cloud__group [data-tag]").length).toBeLessThanOrEqual(80);
    expect(screen.getByRole("button", { name: /Show more \(920 more\)/ })).toBeTruthy();
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(backend.callsOf("get_vault_category_tags").map((c) => c.offset)).toEqual([0]);
  });

  describe("in a short window", () => {
    const facets = () => ({
      imageCount: 2,
      subjectTypes: [
        { subjectType: "PHOTO_PERSON", count: 1 },
        { subjectType: null, count: 1 },
      ],
      tags: [
        { tagKey: "red", tagEn: "Red", category: "COLOR", count: 2 },
        { tagKey: "cat", tagEn: "cat", category: "SUBJECT", count: 1 },
      ],
      categoryTags: [],
    });
    const toggle = () => screen.getByRole("button", { name: /^Categories and tags/ });

    beforeEach(() => {
      library = [makeImage("a", { subjectType: "PHOTO_PERSON" }), makeImage("b")];
      install({ get_vault_filter_facets: facets });
    });

    it("folds the category bar and the tag cloud to one line with the tag count, unfolds on demand and keeps the choice", async () => {
      window.innerHeight = 768;
      const user = userEvent.setup();
      const first = renderInLibrary(<VaultPage filter="all" />);
      await waitFor(() => expect(toggle().textContent).toContain("2 tags"));
      expect(toggle().getAttribute("aria-expanded")).toBe("false");
      expect(screen.queryByRole("button", { name: /Photo Person/ })).toBeNull();
      expect(first.container.querySelector(".filter-panel__cloud")?.hasAttribute("hidden")).toBe(true);
      // The search row stays.
      expect(screen.getByPlaceholderText("Search by tag or filename... (Enter to search)")).toBeTruthy();

      await user.click(toggle());
      expect(toggle().getAttribute("aria-expanded")).toBe("true");
      expect(await screen.findByRole("button", { name: /Photo Person/ })).toBeTruthy();
      expect(first.container.querySelector(".filter-panel__cloud")?.hasAttribute("hidden")).toBe(false);
      first.unmount();

      // Opened again: as the user left it.
      renderInLibrary(<VaultPage filter="all" />);
      expect(await screen.findByRole("button", { name: /Photo Person/ })).toBeTruthy();
      expect(toggle().getAttribute("aria-expanded")).toBe("true");
      expect(window.localStorage.getItem("vaultFiltersFolded")).toBe("false");
    });

    it("tells on the folded line how many filters are on", async () => {
      window.innerHeight = 600;
      window.localStorage.setItem("vaultFiltersFolded", "false");
      const user = userEvent.setup();
      renderInLibrary(<VaultPage filter="all" />);
      await user.click(await screen.findByRole("button", { name: /Photo Person/ }));
      await waitFor(() => expect(searches().at(-1)).toMatchObject({ subjectTypes: ["PHOTO_PERSON"] }));
      await user.click(toggle());
      expect(toggle().textContent).toContain("1 filter on");
      expect(window.localStorage.getItem("vaultFiltersFolded")).toBe("true");
    });

    it("shows everything in a tall window, whatever was chosen in a short one, and folds again when the window gets short", async () => {
      window.localStorage.setItem("vaultFiltersFolded", "true");
      renderInLibrary(<VaultPage filter="all" />);
      expect(await screen.findByRole("button", { name: /Photo Person/ })).toBeTruthy();
      expect(screen.queryByRole("button", { name: /^Categories and tags/ })).toBeNull();

      setWindowHeight(799);
      expect(toggle().getAttribute("aria-expanded")).toBe("false");
      expect(screen.queryByRole("button", { name: /Photo Person/ })).toBeNull();
      setWindowHeight(800);
      expect(screen.queryByRole("button", { name: /^Categories and tags/ })).toBeNull();
      expect(screen.getByRole("button", { name: /Photo Person/ })).toBeTruthy();
    });
  });

  it("loads the translations of every tag of the cloud, also those it holds back, for the suggestions to match", async () => {
    library = [makeImage("a")];
    const tags = Array.from({ length: 100 }, (_, i) => ({ tagKey: `tag ${i}`, tagEn: `tag ${i}`, category: "SUBJECT", count: 100 - i }));
    install({
      get_app_setting: (args) => (args.key === "app_language" ? "ko" : null),
      get_cached_tag_translations: () => [],
      get_vault_filter_facets: () => ({ imageCount: 1, subjectTypes: [{ subjectType: null, count: 1 }], tags, categoryTags: [] }),
    });
    renderInLibrary(<VaultPage filter="all" />);
    await screen.findByText("tag 0");
    await waitFor(() => {
      const asked = new Set(backend.callsOf("get_cached_tag_translations").flatMap((c) => c.tags as string[]));
      expect(tags.every((t) => asked.has(t.tagKey))).toBe(true);
    });
  });

  it("loads them too while a short window holds the cloud folded", async () => {
    window.innerHeight = 768;
    library = [makeImage("a")];
    const tags = Array.from({ length: 100 }, (_, i) => ({ tagKey: `tag ${i}`, tagEn: `tag ${i}`, category: "SUBJECT", count: 100 - i }));
    install({
      get_app_setting: (args) => (args.key === "app_language" ? "ko" : null),
      get_cached_tag_translations: () => [],
      get_vault_filter_facets: () => ({ imageCount: 1, subjectTypes: [{ subjectType: null, count: 1 }], tags, categoryTags: [] }),
    });
    renderInLibrary(<VaultPage filter="all" />);
    await waitFor(() => expect(screen.getByRole("button", { name: /Categories and tags|카테고리와 태그/ }).getAttribute("aria-expanded")).toBe("false"));
    await waitFor(() => {
      const asked = new Set(backend.callsOf("get_cached_tag_translations").flatMap((c) => c.tags as string[]));
      expect(tags.every((t) => asked.has(t.tagKey))).toBe(true);
    });
  });
});
