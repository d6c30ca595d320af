import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { installFakeBackend, makeImage, renderInLibrary, type FakeBackend } from "../testing/harness";
import { PersonaGallery } from "./PersonaGallery";

let backend: FakeBackend;
let personaImages: SourceImage[];

const searches = () => backend.callsOf("search_vault_images_paginated").map((c) => c.input as Record<string, unknown>);

beforeEach(() => {
  window.localStorage.clear();
  personaImages = [];
  backend = installFakeBackend({
    get_app_setting: () => null,
    list_source_images: () => personaImages,
    list_prompt_chunks: () => [],
    list_personas: () => [],
    search_vault_images_paginated: (args) => {
      const input = args.input as { query: string };
      const items = input.query ? [] : personaImages;
      return { items, totalCount: items.length, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
    },
  });
});

afterEach(() => setTransport(null));

describe("PersonaGallery", () => {
  it("searches within the persona and shows the library-empty state while it has no image", async () => {
    renderInLibrary(<PersonaGallery personaId="p1" />);
    expect(await screen.findByText("No reference images yet.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Compact (3x3)" })).toBeNull();
    expect(searches()[0]).toMatchObject({ personaId: "p1", unmappedOnly: false });
  });

  it("a filter that matches nothing says so and keeps the density picker", async () => {
    personaImages = [makeImage("a")];
    const user = userEvent.setup();
    renderInLibrary(<PersonaGallery personaId="p1" />);
    const box = await screen.findByPlaceholderText("Search by tag or filename... (Enter to search)");
    await user.type(box, "nothing{Enter}");
    expect(await screen.findByText("No images match the current filters.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Compact (3x3)" })).toBeTruthy();
    expect(screen.queryByText("No reference images yet.")).toBeNull();
  });
});
