// The sidebar's persona list with 20,000 personas (as a synced library may
// bring), in Chromium: only the rows in view are in the page, the list still
// scrolls to the very last persona, and the vault opens with it. How long the
// opening takes is printed, not asserted.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { seedLibrary, startBrowserApp, WINDOW_SIZES, type BrowserApp } from "./browserApp";

const COUNT = 20_000;
const BASE = Date.UTC(2024, 0, 1);
const stamp = (i: number) => new Date(BASE + i * 1000).toISOString().slice(0, 19).replace("T", " ");
const personaId = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
const personaName = (i: number) => `Persona ${String(i).padStart(5, "0")}`;

let app: BrowserApp;

/** Loads the app in a new page and answers it with the milliseconds until the vault shows its cards and the sidebar's list. */
async function openVault(withPersonas: boolean): Promise<{ page: Page; ms: number }> {
  const page = await app.context.newPage();
  await page.setViewportSize(WINDOW_SIZES.laptop);
  const started = performance.now();
  await page.goto(app.host.url);
  if (withPersonas) await page.locator(".sidebar-persona-item").first().waitFor();
  await page.locator(".app-main .image-card").first().waitFor();
  return { page, ms: Math.round(performance.now() - started) };
}

async function addPersonas(): Promise<void> {
  // Newest first in the list: persona COUNT - 1 on top, persona 0 at the end.
  const personas = Array.from({ length: COUNT }, (_, i) => ({
    id: personaId(i),
    name: personaName(i),
    description: null,
    createdAt: stamp(i),
    updatedAt: stamp(i),
    localUpdatedAt: stamp(i),
    isDeleted: false,
    targetCategories: null,
    icon: "user",
  }));
  const empty: unknown[] = [];
  await app.ipc("apply_sync_bundle", {
    rows: {
      personas,
      sourceImages: empty,
      promptChunks: empty,
      personaSourceImageMappings: empty,
      templateFolders: empty,
      promptTemplates: empty,
      tagTranslations: empty,
    },
  });
}

beforeAll(async () => {
  app = await startBrowserApp();
  await seedLibrary(app);
}, 120_000);

afterAll(() => app?.close());

describe("persona sidebar with many personas", () => {
  it("draws only a window of rows and still scrolls to the last persona", async () => {
    // The same opening without personas first, as the figure to compare with on
    // this machine, after one that fills the browser's caches.
    await (await openVault(false)).page.close();
    const bare = await openVault(false);
    await bare.page.close();
    await addPersonas();
    const { page, ms } = await openVault(true);
    try {
      const rows = page.locator(".sidebar-persona-item");
      console.log(
        `persona sidebar: vault open in ${ms} ms with ${COUNT.toLocaleString("en")} personas (${await rows.count()} rows in the page), ${bare.ms} ms without personas`,
      );

      expect(await page.getByRole("button", { name: personaName(COUNT - 1), exact: true }).isVisible()).toBe(true);
      const drawn = await rows.count();
      expect(drawn).toBeGreaterThan(5);
      expect(drawn).toBeLessThan(100);

      const list = page.locator(".sidebar-persona-list");
      await list.evaluate((element) => {
        element.scrollTop = element.scrollHeight;
      });
      const last = page.getByRole("button", { name: personaName(0), exact: true });
      await last.waitFor();
      expect(await rows.count()).toBeLessThan(100);
      // The last row lies whole inside the list's visible area.
      const [row, box] = await Promise.all([last.boundingBox(), list.boundingBox()]);
      expect(row!.y).toBeGreaterThanOrEqual(box!.y - 1);
      expect(row!.y + row!.height).toBeLessThanOrEqual(box!.y + box!.height + 1);

      await last.click();
      await expect.poll(() => page.locator(".app-main").textContent()).toContain(personaName(0));
    } finally {
      await page.close();
    }
  });
});
