// The vault's tag cloud with many tags, in Chromium: the expanded list draws
// its pills a step at a time as its area is scrolled, and every tag can be
// reached that way.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { buildDemoSeedInput } from "../../src/data/demoSeed";
import { startBrowserApp, WINDOW_SIZES, withPage, type BrowserApp } from "./browserApp";

const TAG_COUNT = 1500;
const tagName = (i: number) => `cloud tag ${String(i).padStart(4, "0")}`;

let app: BrowserApp;

beforeAll(async () => {
  app = await startBrowserApp();
  const tags = Array.from({ length: TAG_COUNT }, (_, i) => tagName(i));
  await app.ipc("seed_demo_image", {
    input: { ...buildDemoSeedInput(), chunks: [{ category: "STYLE", textEn: tags.join(", "), confidence: 1 }] },
  });
  await app.ipc("set_app_setting", { key: "app_language", value: "en" });
  await app.ipc("set_app_setting", { key: "has_completed_onboarding", value: "true" });
});

afterAll(() => app?.close());

describe("tag cloud with many tags", () => {
  it("draws the expanded list a step at a time and reaches every tag by scrolling", async () => {
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      const cloud = page.locator(".app-main .tag-cloud");
      const pills = cloud.locator(".tag-cloud__pills > *");
      await expect.poll(() => pills.count()).toBe(80);
      await cloud.getByRole("button", { name: `Show more (${(TAG_COUNT - 80).toLocaleString("en")} more)` }).click();
      await cloud.getByRole("button", { name: "Show less" }).waitFor();
      await expect.poll(() => pills.count()).toBeGreaterThan(80);
      expect(await pills.count()).toBeLessThan(TAG_COUNT);

      // Scrolling the list's own area to its end brings the rest in.
      const list = cloud.locator(".tag-cloud__list");
      await expect
        .poll(
          async () => {
            await list.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
            return pills.count();
          },
          { timeout: 30_000 },
        )
        .toBe(TAG_COUNT);
      await expect.poll(() => cloud.getByText(tagName(TAG_COUNT - 1), { exact: true }).count()).toBe(1);

      // Collapsing goes back to the first 80.
      await cloud.getByRole("button", { name: "Show less" }).click();
      await expect.poll(() => pills.count()).toBe(80);
    });
  });
});
