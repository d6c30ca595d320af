// The vault's header and tag cloud as drawn in Chromium: the import control
// stays on one line at 1280 px, and the collapsed tag cloud shows whole rows
// of pills (none cut by the edge of its area), at every window size.
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { buildDemoSeedInput } from "../../src/data/demoSeed";
import { screenshotDir, startBrowserApp, WINDOW_SIZES, withPage, type BrowserApp } from "./browserApp";

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  // Enough tags of varied length for several rows in the collapsed cloud.
  const tags = Array.from({ length: 60 }, (_, i) => `${["soft", "wide angle", "neon", "film grain"][i % 4]} ${i}`);
  await app.ipc("seed_demo_image", {
    input: { ...buildDemoSeedInput(), chunks: [{ category: "STYLE", textEn: tags.join(", "), confidence: 1 }] },
  });
  await app.ipc("set_app_setting", { key: "app_language", value: "en" });
  await app.ipc("set_app_setting", { key: "has_completed_onboarding", value: "true" });
});

afterAll(() => app?.close());

describe("vault header and tag cloud", () => {
  it("keeps the import caption and its button on one line at 1280 px", async () => {
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      const caption = page.locator(".app-main .image-import__caption");
      const button = page.locator(".app-main .image-import__button");
      await button.waitFor();
      const lines = await page.evaluate(() => {
        const of = (selector: string) => {
          const node = document.querySelector(`.app-main ${selector}`)!;
          const range = document.createRange();
          range.selectNodeContents(node);
          return { rects: range.getClientRects().length, box: node.getBoundingClientRect().toJSON() as DOMRect };
        };
        return { caption: of(".image-import__caption"), button: of(".image-import__button") };
      });
      // One line box each, side by side on the same line.
      expect(lines.caption.rects).toBe(1);
      const captionMiddle = lines.caption.box.top + lines.caption.box.height / 2;
      expect(captionMiddle).toBeGreaterThan(lines.button.box.top);
      expect(captionMiddle).toBeLessThan(lines.button.box.bottom);
      expect(await button.textContent()).toBe("Add Images");
      expect(await caption.textContent()).toBe("Drop images anywhere, or");
      await page.screenshot({ path: join(screenshotDir, "vault-header-1280.png") });
    });
  });

  it.each(Object.entries(WINDOW_SIZES))("shows whole rows of pills in the collapsed cloud at %s size", async (_name, size) => {
    await withPage(app, size, {}, async (page) => {
      // A short window shows the cloud folded at first: unfolded as the user would.
      await page.locator(".app-main .filter-panel").waitFor();
      const fold = page.locator(".app-main .filter-panel__fold[aria-expanded='false']");
      if ((await fold.count()) > 0) await fold.click();
      const list = page.locator(".app-main .tag-cloud__list");
      await expect.poll(() => list.locator(".tag-cloud__pills > *").count()).toBeGreaterThan(20);
      for (const mode of ["Frequency", "By category"]) {
      // Frequency is the mode it opens in (its button then disabled).
      if (mode !== "Frequency") await page.locator(".app-main .tag-cloud__modes").getByRole("button", { name: mode }).click();
      await expect.poll(() => list.locator(".tag-cloud__pills > *").count()).toBeGreaterThan(20);
      const cut = await list.evaluate((area) => {
        const box = area.getBoundingClientRect();
        const pills = [...area.querySelectorAll(".tag-cloud__pills > *")].map((pill) => pill.getBoundingClientRect());
        return {
          overflows: area.scrollHeight > area.clientHeight,
          cut: pills.filter((pill) => pill.top < box.bottom - 0.5 && pill.bottom > box.bottom + 0.5).length,
          rowsShown: new Set(pills.filter((pill) => pill.bottom <= box.bottom + 0.5).map((pill) => Math.round(pill.top))).size,
        };
      });
      expect(cut.overflows).toBe(true);
      expect(cut.cut, mode).toBe(0);
      expect(cut.rowsShown, mode).toBeGreaterThanOrEqual(2);
      }
      // The rest is announced: the button to show more.
      await page.locator(".app-main .tag-cloud__more").waitFor();
      await page.screenshot({ path: join(screenshotDir, `tag-cloud-collapsed-${size.width}.png`) });
    });
  });
});
