// A browser tab outlives the program that serves it: quitting from the page
// and the host ending on its own both leave the page saying so, never failing
// action by action without a word.
import { afterEach, describe, expect, it } from "vitest";

import { seedLibrary, startBrowserApp, WINDOW_SIZES, type BrowserApp } from "./browserApp";

describe("the browser host stopping under the page", () => {
  let app: BrowserApp | null = null;

  afterEach(async () => {
    await app?.close();
    app = null;
  });

  it("Quit Corvana stops the host with a line on its output and the page shows that it has stopped", async () => {
    app = await startBrowserApp();
    await seedLibrary(app);
    const page = await app.open(WINDOW_SIZES.laptop);
    // In a tab there is no window to shrink or grow: only quitting is offered.
    await expect(page.getByRole("button", { name: "Minimize" }).count()).resolves.toBe(0);
    await expect(page.getByRole("button", { name: "Maximize" }).count()).resolves.toBe(0);
    const quit = page.getByRole("button", { name: "Quit Corvana" });
    await expect(quit.getAttribute("title")).resolves.toMatch(/Stops Corvana/);
    await quit.click();

    const notice = page.getByRole("alertdialog");
    await notice.waitFor({ timeout: 10_000 });
    await expect(notice.textContent()).resolves.toMatch(/Corvana has stopped/);
    await expect(notice.textContent()).resolves.toContain("corvana --serve");
    await expect(app.host.exited).resolves.toBe(0);
    expect(app.host.output()).toMatch(/^corvana stopped: quit from the page in the browser$/m);
    await page.close();
  });

  it("a host that is killed leaves the page saying Corvana is not running within seconds", async () => {
    app = await startBrowserApp();
    await seedLibrary(app);
    const page = await app.open(WINDOW_SIZES.laptop);
    await page.locator(".app-sidebar").waitFor();
    app.host.kill("SIGKILL");
    await app.host.exited;

    const notice = page.getByRole("alertdialog");
    await notice.waitFor({ timeout: 5_000 });
    await expect(notice.textContent()).resolves.toMatch(/Corvana is not running/);
    await expect(notice.textContent()).resolves.toMatch(/new address/);
    // The notice covers the page: nothing under it can be clicked into a silent failure.
    const covered = await page.evaluate(() => {
      const title = document.querySelector(".app-titlebar-title")!.getBoundingClientRect();
      const top = document.elementFromPoint(title.x + title.width / 2, title.y + title.height / 2);
      return top?.closest(".host-gone") !== null;
    });
    expect(covered).toBe(true);
    await page.close();
  });
});
