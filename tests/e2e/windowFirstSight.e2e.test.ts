// The vault of an analysed library at first sight in the application's own
// window (WebKitGTK under a virtual display), at the sizes of small and usual
// screens, with the basket where it starts: the rows of cards whose tops show
// uncovered, counted in the window's page as in the browser.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { buildDemoSeedInput } from "../../src/data/demoSeed";
import { screenshotDir } from "./browserApp";
import { hostIpc, startServeHost, type ServeHost } from "./serveHost";
import { seedTaggedPictures } from "./taggedLibrary";
import { uncoveredCardRows, type CardRow } from "./vaultSight";
import { startWindowDriver, type WindowApp, type WindowDriver } from "./webKitWindow";

const SIZES: Array<[string, number, number]> = [
  ["800x600", 800, 600],
  ["1024x768", 1024, 768],
  ["1366x768", 1366, 768],
];

let driver: WindowDriver;
let app: WindowApp | undefined;

beforeAll(async () => {
  driver = await startWindowDriver({ keyring: true });
  // The library is filled before the window starts, by the same program serving the same data directory.
  const seeder = await startServeHost({ env: { XDG_DATA_HOME: driver.dataHome, XDG_CACHE_HOME: driver.cacheHome } });
  try {
    await hostIpc(seeder, "seed_demo_image", { input: buildDemoSeedInput() });
    await hostIpc(seeder, "set_app_setting", { key: "app_language", value: "en" });
    await hostIpc(seeder, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
    await seedTaggedPictures(seeder, 16);
  } finally {
    await seeder.stop();
  }
  app = await driver.start();
}, 240_000);

afterAll(async () => {
  await app?.quit().catch(() => undefined);
  await driver?.close();
});

describe("the vault at first sight in the window", () => {
  it.each(SIZES)("at %s shows two rows of cards uncovered", { timeout: 120_000 }, async (name, width, height) => {
    const win = app!;
    await win.setSize(width, height);
    await expect
      .poll(() => win.run<{ width: number; height: number }>(`() => ({ width: window.innerWidth, height: window.innerHeight })`))
      .toEqual({ width, height });
    // The front end started afresh at this size, as a window opened at it.
    await win.refresh();
    await expect
      .poll(
        () =>
          win.run<boolean>(`() =>
            document.querySelectorAll(".image-card").length >= 12 &&
            document.querySelector(".tag-cloud-skeleton, .gallery-skeleton") === null &&
            document.querySelector(".filter-panel") !== null`),
        { timeout: 60_000 },
      )
      .toBe(true);
    // The pictures in sight drawn (for the screenshot; the rows are laid out from the stored sizes).
    await expect
      .poll(
        () =>
          win.run<boolean>(`() =>
            [...document.querySelectorAll(".image-card")]
              .filter((card) => card.getBoundingClientRect().top < window.innerHeight)
              .every((card) => {
                const img = card.querySelector("img.image-card__img");
                return img !== null && img.complete && img.naturalWidth > 0;
              })`),
        { timeout: 60_000 },
      )
      .toBe(true);
    await new Promise((done) => setTimeout(done, 800));
    writeFileSync(join(screenshotDir, `window-vault-first-sight-${name}.png`), await win.screenshot());
    const rows = await win.run<CardRow[]>(uncoveredCardRows.toString());
    expect(rows.length, JSON.stringify(rows)).toBeGreaterThanOrEqual(2);
    expect(await win.run<number>(`() => document.querySelector(".app-main").scrollTop`)).toBe(0);
  });
});
