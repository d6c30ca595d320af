// What a user sees on opening the vault of an analysed library in a small or
// usual window, with the prompt basket where it starts: rows of cards whose
// tops show, drawn by the cards themselves (nothing lies over them), before
// any scrolling. And a first start's welcome card, which nothing may hide.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { screenshotDir, seedLibrary, startBrowserApp, withPage, type BrowserApp, type Size } from "./browserApp";
import { seedTaggedPictures, TAGGED_CATEGORIES } from "./taggedLibrary";
import { uncoveredCardRows, wholeAndUncovered } from "./vaultSight";

const SIZES: Array<[string, Size]> = [
  ["800x600", { width: 800, height: 600 }],
  ["1024x768", { width: 1024, height: 768 }],
  ["1366x768", { width: 1366, height: 768 }],
];
const PICTURES = 16;

let app: BrowserApp;

beforeAll(async () => {
  // A keyring, as a user's desktop has: no key-store notice above the vault.
  app = await startBrowserApp({ keyring: true });
  await seedLibrary(app);
  await app.ipc("set_app_setting", { key: "auto_decompose", value: "false" });
  await seedTaggedPictures(app.host, PICTURES);
}, 180_000);

afterAll(() => app?.close());

/** The vault drawn: cards, and the filter panel past its placeholders. */
async function vaultSettled(page: Page, cards: number): Promise<void> {
  await page.waitForFunction(
    (count) =>
      document.querySelectorAll(".image-card").length >= count &&
      document.querySelector(".tag-cloud-skeleton, .gallery-skeleton") === null &&
      document.querySelector(".filter-panel") !== null,
    cards,
    { timeout: 60_000 },
  );
  await page.waitForTimeout(600);
}

describe("the vault at first sight", () => {
  it("seeds a library that fills the tag cloud", async () => {
    const chunks = await app.ipc<Array<{ category: string }>>("list_all_prompt_chunks");
    expect(new Set(chunks.map((c) => c.category)).size).toBeGreaterThanOrEqual(TAGGED_CATEGORIES.length);
  });

  it.each(SIZES)("at %s shows two rows of cards uncovered, the basket where it starts", { timeout: 120_000 }, async (name, size) => {
    await withPage(app, size, {}, async (page) => {
      await vaultSettled(page, 12);
      await page.screenshot({ path: join(screenshotDir, `vault-first-sight-${name}.png`) });
      const rows = await page.evaluate(uncoveredCardRows);
      expect(rows.length, JSON.stringify(rows)).toBeGreaterThanOrEqual(2);
      // Nothing was scrolled to get there.
      expect(await page.locator(".app-main").evaluate((main) => main.scrollTop)).toBe(0);
    });
  });
});

describe("the folded filters", () => {
  it("unfold on demand at 1024x768, stay so when the vault opens again, and fold back", { timeout: 120_000 }, async () => {
    await withPage(app, { width: 1024, height: 768 }, {}, async (page) => {
      await vaultSettled(page, 12);
      const fold = page.locator(".app-main .filter-panel__fold");
      const cloud = page.locator(".app-main .tag-cloud");
      expect(await fold.getAttribute("aria-expanded")).toBe("false");
      expect(await fold.textContent()).toMatch(/Categories and tags\s*\d+ tags/);
      expect(await cloud.isVisible()).toBe(false);
      await fold.click();
      await cloud.getByRole("button", { name: "By category" }).waitFor();
      expect(await page.getByRole("group", { name: "Category" }).isVisible()).toBe(true);

      await page.reload();
      await vaultSettled(page, 12);
      expect(await fold.getAttribute("aria-expanded")).toBe("true");
      expect(await cloud.isVisible()).toBe(true);
      await fold.click();
      expect(await fold.getAttribute("aria-expanded")).toBe("false");
      expect(await cloud.isVisible()).toBe(false);
    });
  });

  it("are not folded in a window of 1280x800: it shows the category bar and the cloud as before", async () => {
    await withPage(app, { width: 1280, height: 800 }, {}, async (page) => {
      await vaultSettled(page, 12);
      expect(await page.locator(".app-main .filter-panel__fold").count()).toBe(0);
      expect(await page.locator(".app-main .tag-cloud").isVisible()).toBe(true);
      expect(await page.getByRole("group", { name: "Category" }).isVisible()).toBe(true);
    });
  });
});

describe("a first start", () => {
  it.each(SIZES)("at %s shows the whole welcome card, and then the demo card, with no basket over them", { timeout: 120_000 }, async (name, size) => {
    const fresh = await startBrowserApp({ keyring: true });
    try {
      await withPage(fresh, size, {}, async (page) => {
        // The welcome, then the question about error reports: each whole and on top.
        const dialog = page.locator(".modal-panel", { has: page.locator(".welcome-modal") });
        for (const [step, answer] of [
          ["welcome", "Explore Corvana"],
          ["consent", "No thanks"],
        ]) {
          await dialog.getByRole("button", { name: answer }).waitFor();
          await page.waitForTimeout(600);
          await page.screenshot({ path: join(screenshotDir, `first-start-${step}-${name}.png`) });
          const shown = await dialog.evaluate(wholeAndUncovered);
          expect(shown.covered, `${step}: ${JSON.stringify(shown)}`).toEqual([]);
          expect(shown.inside, step).toBe(true);
          if (step === "welcome") await dialog.getByRole("radio", { name: "English" }).click();
          await dialog.getByRole("button", { name: answer }).click();
        }

        // Past them: the library's first card, the demo, shows whole.
        await dialog.waitFor({ state: "detached" });
        await vaultSettled(page, 1);
        await page.screenshot({ path: join(screenshotDir, `first-start-vault-${name}.png`) });
        const demo = await page.locator(".image-card", { hasText: "Welcome to Corvana" }).evaluate(wholeAndUncovered);
        expect(demo.covered, JSON.stringify(demo)).toEqual([]);
        expect(demo.inside).toBe(true);
      });
    } finally {
      await fresh.close();
    }
  });
});
