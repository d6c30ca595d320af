// The vault's gallery over a library larger than a page, in Chromium: it
// opens with its first pages only, brings the rest in as the main area is
// scrolled, and every card names its personas from its own page (links to
// deleted personas and removed links left out), without the page ever
// asking for the list of every persona link in the library.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startBrowserApp, WINDOW_SIZES, withPage, type BrowserApp } from "./browserApp";

const IMAGES = 150;
const PAGE = 24; // the gallery's page
const BASE = Date.UTC(2024, 0, 1);
const stamp = (i: number) => new Date(BASE + i * 60_000).toISOString().slice(0, 19).replace("T", " ");
const uuid = (kind: number, i: number) => `00000000-0000-4000-800${kind}-${String(i).padStart(12, "0")}`;
const imageName = (i: number) => `paging ${String(i).padStart(3, "0")}.png`;

// Ann is linked to every other image, Bo to every third (made before Ann's
// link on those, so named first), Cy to every fifth but deleted; every
// seventh image's link to Ann was removed again.
const personas = [
  { n: 1, name: "Ann", deleted: false },
  { n: 2, name: "Bo", deleted: false },
  { n: 3, name: "Cy", deleted: true },
];
function links(i: number): { persona: number; live: boolean }[] {
  const out: { persona: number; live: boolean }[] = [];
  if (i % 3 === 0) out.push({ persona: 2, live: true });
  if (i % 2 === 0) out.push({ persona: 1, live: i % 7 !== 0 });
  if (i % 5 === 0) out.push({ persona: 3, live: true });
  return out;
}
function expectedNames(i: number): string {
  const names = links(i)
    .filter((l) => l.live && !personas.find((p) => p.n === l.persona)!.deleted)
    .map((l) => personas.find((p) => p.n === l.persona)!.name);
  return names.length > 0 ? names.join(", ") : "Not linked to any persona";
}

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  const sourceImages = Array.from({ length: IMAGES }, (_, i) => ({
    id: uuid(1, i),
    imageLocalPath: `images/${uuid(1, i)}/${uuid(1, i)}.png`,
    thumbnailLocalPath: null,
    width: 400,
    height: 300 + (i % 4) * 50,
    fileSizeBytes: 1000,
    originalName: imageName(i),
    metadata: null,
    subjectType: null,
    subjectTypeSource: null,
    createdAt: stamp(i),
    localUpdatedAt: stamp(i),
    isDeleted: false,
    isDemo: false,
  }));
  // The rows are made in the order listed, which is the order a card names them in.
  const personaSourceImageMappings = sourceImages.flatMap((image, i) =>
    links(i).map((link) => ({
      id: uuid(5, link.persona * 1000 + i),
      personaId: uuid(2, link.persona),
      sourceImageId: image.id,
      localUpdatedAt: stamp(i),
      isDeleted: !link.live,
    })),
  );
  const empty: unknown[] = [];
  await app.ipc("apply_sync_bundle", {
    rows: {
      personas: personas.map((p) => ({
        id: uuid(2, p.n),
        name: p.name,
        description: null,
        createdAt: stamp(0),
        updatedAt: stamp(0),
        localUpdatedAt: stamp(0),
        isDeleted: p.deleted,
        targetCategories: null,
        icon: "user",
      })),
      sourceImages,
      promptChunks: empty,
      personaSourceImageMappings,
      templateFolders: empty,
      promptTemplates: empty,
      tagTranslations: empty,
    },
  });
  await app.ipc("set_app_setting", { key: "app_language", value: "en" });
  await app.ipc("set_app_setting", { key: "has_completed_onboarding", value: "true" });
  await app.ipc("set_app_setting", { key: "card_view_mode", value: "detailed" });
}, 120_000);

afterAll(() => app?.close());

describe("vault gallery paging", () => {
  it("opens with its first pages, brings the rest in on scroll, and names each card's personas", async () => {
    const asked: { command: string; body: string }[] = [];
    app.context.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (path.startsWith("/ipc/")) asked.push({ command: path.slice(5), body: request.postData() ?? "" });
    });
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      const main = page.locator(".app-main");
      await main.locator(".image-card").first().waitFor();
      const searches = () => asked.filter((a) => a.command === "search_vault_images_paginated");
      const seen = new Map<string, string>();
      const collect = async () => {
        const cards = await main.locator(".image-card").evaluateAll((nodes) =>
          nodes.map((card) => [
            // The caption's name: these pictures have no files, so a card shows its unavailable box, not an img.
            card.querySelector(".image-card__name")?.textContent ?? "",
            card.querySelector(".image-card__personas")?.textContent ?? "",
          ]),
        );
        for (const [name, names] of cards) seen.set(name, names);
      };

      // Opening: the first screen's pages, not the whole library.
      await expect.poll(() => searches().length).toBeGreaterThan(0);
      await page.waitForTimeout(500);
      const openingPages = searches().length;
      expect(openingPages * PAGE).toBeLessThan(IMAGES);
      await collect();
      expect(seen.size).toBeLessThan(IMAGES);

      // Scrolling the main area to its end, a step at a time, brings every image in.
      await expect
        .poll(
          async () => {
            await page.evaluate(() => {
              const scroller = document.querySelector(".app-main")!;
              scroller.scrollBy({ top: 600 });
            });
            await page.waitForTimeout(50);
            await collect();
            return seen.size;
          },
          { timeout: 60_000, interval: 50 },
        )
        .toBe(IMAGES);
      expect(searches().length).toBeGreaterThan(openingPages);
      expect(searches().length).toBeLessThanOrEqual(Math.ceil(IMAGES / PAGE) + 1);
      expect(searches().slice(1).every((s) => JSON.parse(s.body).input.cursor !== null)).toBe(true);

      for (let i = 0; i < IMAGES; i++) expect(seen.get(imageName(i)), imageName(i)).toBe(expectedNames(i));
      expect(asked.some((a) => a.command === "list_all_persona_source_image_mappings")).toBe(false);
    });
  }, 120_000);
});
