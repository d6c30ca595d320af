// The prompt dock in a real browser: pointer drags of pills in every mode,
// typed values that read in both themes, and the header after a drag.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  seedLibrary,
  startBrowserApp,
  textContrast,
  WINDOW_SIZES,
  withPage as withAppPage,
  type BrowserApp,
} from "./browserApp";

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  await seedLibrary(app);
  await app.ipc("create_prompt_template", {
    input: {
      title: "Fox portrait",
      description: null,
      tags: [
        { text: "{animal}", category: null, translation: null },
        { text: "soft light", category: "LIGHTING_COLOR", translation: null },
      ],
      variables: ["animal"],
      folderId: null,
      personaId: null,
    },
  });
});

afterAll(() => app?.close());

function withPage(localStorage: Record<string, string>, body: (page: Page) => Promise<void>): Promise<void> {
  return withAppPage(app, WINDOW_SIZES.laptop, { promptDockOpen: "true", ...localStorage }, body);
}

async function addTag(page: Page, text: string): Promise<void> {
  await page.getByRole("button", { name: "+ Tag" }).click();
  await page.getByRole("textbox", { name: "Tag text" }).fill(text);
  await page.keyboard.press("Enter");
}

const pillTexts = (page: Page) => page.locator(".prompt-dock .dock-pill-text").allTextContents();

describe("prompt dock", () => {
  it.each(["right", "bottom", "floating"])("reorders pills by a pointer drag when %s", async (mode) => {
    await withPage({ promptDockMode: mode }, async (page) => {
      for (const tag of ["alpha", "beta", "gamma"]) await addTag(page, tag);
      expect(await pillTexts(page)).toEqual(["alpha", "beta", "gamma"]);

      const handle = page.getByRole("button", { name: "Drag to reorder" });
      const from = (await handle.nth(2).boundingBox())!;
      const to = (await handle.nth(0).boundingBox())!;
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      const steps = 12;
      for (let step = 1; step <= steps; step++) {
        const x = from.x + (to.x - from.x) * (step / steps) + from.width / 2;
        const y = from.y + (to.y - from.y) * (step / steps) + from.height / 2;
        await page.mouse.move(x, y);
        await page.waitForTimeout(16);
      }
      // The copy that follows the pointer is drawn where the pointer is.
      const overlay = (await page.locator(".dock-pill--overlay").boundingBox())!;
      expect(Math.abs(overlay.x - to.x)).toBeLessThan(24);
      expect(Math.abs(overlay.y - to.y)).toBeLessThan(24);
      await page.mouse.up();
      await expect.poll(() => pillTexts(page)).toEqual(["gamma", "alpha", "beta"]);
    });
  });

  it.each(["light", "dark"])("shows typed values at a readable contrast in the %s theme", async (theme) => {
    await withPage({ promptDockMode: "right", theme }, async (page) => {
      await page.getByRole("button", { name: "+ Tag" }).click();
      const tagField = page.getByRole("textbox", { name: "Tag text" });
      await tagField.fill("red fox");
      expect(await textContrast(tagField)).toBeGreaterThanOrEqual(4.5);
      await page.keyboard.press("Enter");

      await page.getByRole("button", { name: "+ Variable" }).click();
      await page.keyboard.type("animal");
      await page.keyboard.press("Enter");
      const valueField = page.getByRole("textbox", { name: "Value for {animal}" });
      await valueField.fill("arctic fox");
      expect(await textContrast(valueField)).toBeGreaterThanOrEqual(4.5);

      // The fill-variables dialog of a loaded template.
      await page.getByRole("button", { name: "Load", exact: true }).click();
      await page.locator(".dock-load-card", { hasText: "Fox portrait" }).click();
      const dialogField = page.locator(".fill-variables-field input").first();
      await dialogField.fill("snow fox");
      expect(await textContrast(dialogField)).toBeGreaterThanOrEqual(4.5);
    });
  });

  it("closes on the first header click after a floating drag released off the header", async () => {
    await withPage({ promptDockMode: "floating" }, async (page) => {
      const title = page.locator(".prompt-dock-title");
      const box = (await title.boundingBox())!;
      await page.mouse.move(box.x + 20, box.y + box.height / 2);
      await page.mouse.down();
      // Far past the window's corner: the panel stops at the edge, the pointer does not.
      for (const [x, y] of [
        [box.x + 60, box.y + 40],
        [box.x + 400, box.y + 300],
        [1270, 795],
      ]) {
        await page.mouse.move(x, y, { steps: 4 });
      }
      await page.mouse.up();
      await page.waitForTimeout(100);
      await title.click();
      await expect.poll(() => page.locator(".prompt-dock").getAttribute("class")).toContain("prompt-dock--hidden");
    });
  });
});
