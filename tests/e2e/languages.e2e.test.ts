// The small window in Japanese and Korean, in both themes: where their longer
// or wider texts meet narrow columns, nothing runs over its neighbour or is
// cut short where there is room for it, fields and switches of a scrolling
// dialog stay clear of its scrollbar, a button's text is not broken over two
// lines, and a hint names the button as the button reads.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { screenshotDir, seedLibrary, startBrowserApp, WINDOW_SIZES, withPage, type BrowserApp } from "./browserApp";

const CASES = ["ja", "ko"].flatMap((language) => ["light", "dark"].map((theme) => [language, theme] as const));

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  await seedLibrary(app);
  await app.ipc("create_persona", { name: "Aiko", description: null, targetCategories: null, icon: null });
});

afterAll(() => app?.close());

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const overlaps = (a: Box, b: Box) =>
  a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

/** The boxes the texts (not the elements) of each selector's first match are drawn in. */
function textBoxes(page: Page, selectors: string[]): Promise<Box[]> {
  return page.evaluate((selectors) => {
    return selectors.map((selector) => {
      const element = document.querySelector(selector)!;
      const range = document.createRange();
      range.selectNodeContents(element);
      const r = range.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
  }, selectors);
}

function boxOf(page: Page, selector: string): Promise<Box> {
  return page.locator(selector).first().evaluate((element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
}

describe(`at ${WINDOW_SIZES.minimum.width}×${WINDOW_SIZES.minimum.height}`, () => {
  it.each(CASES)("in %s, %s theme: insights row, templates, persona dialog, inspector and empty-view hints", { timeout: 120_000 }, async (language, theme) => {
    await withPage(app, WINDOW_SIZES.minimum, { uiLanguage: language, theme, promptDockMode: "right", promptDockOpen: "true" }, async (page) => {
      const shot = (what: string) => page.screenshot({ path: join(screenshotDir, `lang-${what}-${language}-${theme}-800x600.png`) });

      // Tag Insights: the count, the rare-tags switch with its label and the
      // collapse links share a narrow list column without running into each other.
      await page.locator(".sidebar-row", { hasText: "Tag Insights" }).first().click();
      await page.getByRole("switch", { name: "Show rare tags" }).click();
      await expect.poll(() => page.locator(".tag-insights-status").textContent()).toMatch(/\d/);
      await page.waitForTimeout(200);
      await shot("insights");
      const column = await boxOf(page, ".tag-insights-status-row");
      const [count, label, links] = await textBoxes(page, [
        ".tag-insights-status",
        ".tag-insights-rare",
        ".tag-insights-collapse",
      ]);
      for (const [a, b] of [[count, label], [label, links], [count, links]] as const) expect(overlaps(a!, b!)).toBe(false);
      for (const text of [count, label, links]) {
        expect(text!.left).toBeGreaterThanOrEqual(column.left - 0.5);
        expect(text!.right).toBeLessThanOrEqual(column.right + 0.5);
      }

      // Templates: the persona filter shows its whole label ("すべてのペルソナ"),
      // and the empty list's hint names the two buttons as they read.
      await page.locator(".sidebar-row", { hasText: "Templates" }).first().click();
      const filterLabel = page.locator(".template-list-filters .custom-select-label");
      await filterLabel.waitFor();
      await shot("templates");
      expect(await filterLabel.evaluate((element) => element.scrollWidth - element.clientWidth)).toBeLessThanOrEqual(0);
      const newTemplate = ((await page.locator(".template-list-new").textContent()) ?? "").trim();
      const save = ((await page.locator(".prompt-dock .dock-tool[title='Save the current basket as a reusable template']").first().textContent()) ?? "").trim();
      expect([newTemplate, save]).not.toContain("");
      const hint = (await page.locator(".template-list-message").textContent()) ?? "";
      expect(hint).toContain(newTemplate);
      expect(hint).toContain(save);

      // The create-persona dialog scrolls at this size: with its scrollbar
      // shown, no field or switch lies under it and the focused name field's
      // ring is not cut off by the scrolling box.
      await page.getByRole("button", { name: "+ New", exact: true }).click();
      const body = page.locator(".modal-body");
      await body.hover();
      await body.evaluate((element) => element.dispatchEvent(new Event("scroll")));
      const thumb = page.locator(".virtual-scrollbar-track[data-visible='true'] .virtual-scrollbar-thumb");
      await thumb.waitFor();
      await shot("persona-dialog");
      const clash = await page.evaluate(() => {
        const bar = document.querySelector(".virtual-scrollbar-track[data-visible='true']")!.getBoundingClientRect();
        const found: string[] = [];
        for (const control of document.querySelectorAll(".modal-body input, .modal-body button, .modal-body textarea")) {
          const r = control.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.right > bar.left && r.left < bar.right && r.bottom > bar.top && r.top < bar.bottom)
            found.push(control.getAttribute("aria-label") ?? control.getAttribute("placeholder") ?? control.textContent ?? "");
        }
        return found;
      });
      expect(clash).toEqual([]);
      const field = await boxOf(page, ".modal-body input");
      const inside = await boxOf(page, ".modal-body");
      // The focus ring is drawn 2 px outside the field.
      expect(field.right + 2).toBeLessThanOrEqual(inside.right);
      expect(field.left - 2).toBeGreaterThanOrEqual(inside.left);
      await page.keyboard.press("Escape");

      // The inspector, narrow at this size: each group's "+ deepen" button
      // keeps its text on one line.
      await page.locator(".sidebar-row", { hasText: "All Vault" }).first().click();
      await page.locator(".image-card__img").first().click();
      await page.locator(".inspector-modal .chunk-editor-deepen").first().waitFor();
      await page.waitForTimeout(300);
      await shot("inspector");
      const brokenButtons = await page.locator(".inspector-modal .chunk-editor-deepen").evaluateAll((buttons) =>
        buttons
          .filter((button) => {
            const range = document.createRange();
            range.selectNodeContents(button);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
          })
          .map((button) => button.textContent),
      );
      expect(brokenButtons).toEqual([]);
      await page.keyboard.press("Escape");

      // A persona without pictures: its hint names the import button as it reads.
      await page.locator(".app-sidebar button", { hasText: "Aiko" }).first().click();
      const button = ((await page.locator(".image-import__button").first().textContent()) ?? "").trim();
      expect(button).not.toBe("");
      await expect.poll(() => page.locator(".app-main").textContent()).toContain(`+ ${button}`);
      await shot("empty-persona");
    });
  });
});
