// Every text the main views, the settings pages, the dock and the inspector
// show reads at a contrast of at least 4.5:1, in the light and the dark theme.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { lowContrastTexts, seedLibrary, startBrowserApp, WINDOW_SIZES, type BrowserApp } from "./browserApp";

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  await seedLibrary(app);
});

afterAll(() => app?.close());

const SURFACES = ".app-shell, .prompt-dock, .inspector-modal, .toast-stack";

describe.each(["light", "dark"])("in the %s theme", (theme) => {
  it("every text of every view reads at 4.5:1", { timeout: 120_000 }, async () => {
    const page = await app.open(WINDOW_SIZES.laptop, {
      localStorage: { theme, promptDockMode: "right", promptDockOpen: "true" },
    });
    const found: Array<{ view: string; text: string; ratio: number; where: string }> = [];
    const sweep = async (view: string) => {
      // Judged once the view has rendered and stopped dimming for the change.
      await page.locator(".app-main:not([data-navigating])").waitFor();
      await page.waitForTimeout(400);
      found.push(...(await lowContrastTexts(page, SURFACES)).map((entry) => ({ view, ...entry })));
    };
    try {
      expect(await page.locator("html").getAttribute("data-theme")).toBe(theme);
      for (const row of ["All Vault", "Inbox", "Templates", "Tag Insights", "Settings"]) {
        await page.locator(".sidebar-row", { hasText: row }).first().click();
        await sweep(row);
      }
      const pages = page.locator(".settings-nav button");
      for (let index = 0; index < (await pages.count()); index++) {
        await pages.nth(index).click();
        await sweep(`settings ${((await pages.nth(index).textContent()) ?? "").trim()}`);
      }
      await page.locator(".sidebar-row", { hasText: "All Vault" }).first().click();
      await openInspector(page);
      await sweep("inspector");
    } finally {
      await page.close();
    }
    expect(found).toEqual([]);
  });
});

async function openInspector(page: Page): Promise<void> {
  await page.locator(".image-card__img").first().click();
  await page.locator(".inspector-modal .inspector-close").waitFor();
  // A tag in the basket, so the dock shows its pills and output too. Under
  // the pointer the pill shows its two halves over its main button (and the
  // inspector may well open with the pointer on it), so the basket half is
  // taken, from the pill itself.
  const pill = page
    .getByRole("dialog", { name: "Image inspector" })
    .locator(".tag-pill--split", { has: page.getByRole("button", { name: "Add logo mark to prompt basket" }) })
    .first();
  await pill.hover();
  await pill.locator(".tag-pill__half--right").click();
}
