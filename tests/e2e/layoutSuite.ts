// The frame at a window size and in every dock mode: every control of every
// main view, of the settings pages, of the open inspector and of the dock can
// be clicked where it is drawn and lies inside the window. One file per size
// runs this suite, so the sizes run side by side.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  controlProblems,
  screenshotDir,
  seedLibrary,
  startBrowserApp,
  WINDOW_SIZES,
  type BrowserApp,
  type PlacementProblem,
  withPage as withAppPage,
} from "./browserApp";

const MODES = ["right", "bottom", "floating"] as const;
const VIEWS = [
  ["All Vault", "vault"],
  ["Inbox", "inbox"],
  ["Templates", "templates"],
  ["Tag Insights", "tag-insights"],
] as const;

let app: BrowserApp;

function withPage(
  size: { width: number; height: number },
  localStorage: Record<string, string>,
  body: (page: Page) => Promise<void>,
): Promise<void> {
  return withAppPage(app, size, localStorage, body);
}

async function openView(page: Page, row: string): Promise<void> {
  await page.locator(".sidebar-row", { hasText: row }).first().click();
  await page.locator(".app-main:not([data-navigating])").waitFor();
  await page.waitForTimeout(150);
}

/** The frame's own controls: title bar and sidebar. */
async function frameProblems(page: Page): Promise<PlacementProblem[]> {
  return [...(await controlProblems(page, ".app-titlebar")), ...(await controlProblems(page, ".app-sidebar"))];
}

async function setDockOpen(page: Page, open: boolean): Promise<void> {
  const panel = page.locator(".prompt-dock");
  const expanded = (await panel.getAttribute("class"))?.includes("prompt-dock--expanded") ?? false;
  if (expanded === open) return;
  if (open) await page.getByRole("button", { name: /^Open prompt basket/ }).click();
  else await page.locator(".prompt-dock-title").click();
  await page.waitForTimeout(300);
}

async function mainProblems(page: Page): Promise<PlacementProblem[]> {
  return controlProblems(page, ".app-main");
}

export function layoutSuite(sizeName: keyof typeof WINDOW_SIZES, extra: () => void = () => {}): void {
  const size = WINDOW_SIZES[sizeName];

  beforeAll(async () => {
    app = await startBrowserApp();
    await seedLibrary(app);
    // A persona and a template folder, so their rows and actions show too.
    await app.ipc("create_persona", { name: "Aiko", description: null, targetCategories: null, icon: null });
    await app.ipc("create_template_folder", { input: { name: "Portraits", parentId: null } });
  });

  afterAll(() => app?.close());

  describe(`at ${size.width}×${size.height}`, () => {
  it.each(MODES)("every view's controls can be reached with the dock %s", { timeout: 180_000 }, async (mode) => {
    await withPage(size, { promptDockMode: mode, promptDockOpen: "true" }, async (page) => {
    const floating = mode === "floating";
    const found: Array<PlacementProblem & { view: string }> = [];
    const note = (view: string, problems: PlacementProblem[]) => found.push(...problems.map((p) => ({ view, ...p })));

    // A floating dock is a panel the user places over the content: it is
    // checked on its own, and the content with it minimised. The docked
    // modes must leave the content clear with the dock open.
    if (floating) {
      note("floating dock", await controlProblems(page, ".prompt-dock"));
      note("frame beside the floating dock", await frameProblems(page));
      await setDockOpen(page, false);
    }

    for (const [row, name] of VIEWS) {
      await openView(page, row);
      note(name, await mainProblems(page));
      if (!floating) note(`${name} dock`, await controlProblems(page, ".prompt-dock"));
      note(`${name} frame`, await frameProblems(page));
      if (mode === "right" && sizeName !== "desktop") {
        await page.screenshot({ path: join(screenshotDir, `${name}-${size.width}x${size.height}.png`) });
      }
    }

    await openView(page, "Settings");
    const pages = await page.locator(".settings-nav button").count();
    for (let index = 0; index < pages; index++) {
      const button = page.locator(".settings-nav button").nth(index);
      const label = (await button.textContent())?.trim() ?? String(index);
      await button.click();
      await page.waitForTimeout(200);
      note(`settings ${label}`, await mainProblems(page));
      if (mode === "right" && sizeName !== "desktop") {
        const file = `settings-${label.toLowerCase().replace(/[^a-z]+/g, "-")}-${size.width}x${size.height}.png`;
        await page.screenshot({ path: join(screenshotDir, file) });
      }
    }

    // The inspector, with the dock beside it usable.
    await openView(page, "All Vault");
    await page.locator(".image-card__img").first().click();
    await page.locator(".inspector-modal .inspector-close").waitFor();
    await page.waitForTimeout(300);
    note("inspector", await controlProblems(page, ".inspector-modal"));
    note("inspector frame", await controlProblems(page, ".app-titlebar"));
    if (!floating) note("dock beside the inspector", await controlProblems(page, ".prompt-dock"));
    if (mode === "right" && sizeName !== "desktop") {
      await page.screenshot({ path: join(screenshotDir, `inspector-${size.width}x${size.height}.png`) });
    }
    if (!floating) {
      // A press on the dock leaves the inspector open (a dock folded to its bar opened first).
      if ((await page.locator(".prompt-dock--folded").count()) > 0) await page.locator(".prompt-dock-title").click();
      await page.locator(".prompt-dock-caption").click();
      expect(await page.locator(".inspector-layer--open").count()).toBe(1);
    }
    await page.keyboard.press("Escape");

    expect(found).toEqual([]);
    });
  });
  });
  extra();
}

/** Checks made once, at the smallest size. */
export function smallestSizeChecks(): void {
describe("at the smallest size", () => {
  it("keeps the title bar usable while a dialog is open", async () => {
    await withPage(WINDOW_SIZES.minimum, {}, async (page) => {
    await page.getByRole("button", { name: "+ New" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await controlProblems(page, ".app-titlebar")).toEqual([]);
    await page.keyboard.press("Escape");
    });
  });

  it("docks a right dock at the bottom (folded to its bar where it is low) while the window is narrow and brings it back when there is room", async () => {
    await withPage(WINDOW_SIZES.minimum, { promptDockMode: "right", promptDockOpen: "true" }, async (page) => {
    const dock = page.locator(".prompt-dock");
    const reserved = () =>
      page.evaluate(() => {
        const style = document.documentElement.style;
        return [style.getPropertyValue("--prompt-dock-reserved-width"), style.getPropertyValue("--prompt-dock-reserved-height")];
      });
    await expect.poll(() => dock.getAttribute("class")).toContain("prompt-dock--bottom");
    expect(await reserved()).toEqual(["0px", "52px"]);
    expect(await page.getByRole("button", { name: "Right docked mode" }).getAttribute("aria-pressed")).toBe("true");

    await page.setViewportSize(WINDOW_SIZES.laptop);
    await expect.poll(() => dock.getAttribute("class")).toContain("prompt-dock--right");
    expect(await reserved()).toEqual(["360px", "0px"]);
    });
  });

  it.each([
    // Half the window would leave the main area too low: held to what leaves it its room.
    ["a bottom height of 400", { promptDockMode: "bottom", promptDockHeight: "400" }, "height", 340],
    ["a right width of 900", { promptDockMode: "right", promptDockWidth: "900" }, "width", 360],
  ] as const)("holds %s to the window", async (_name, stored, dimension, expected) => {
    const size = WINDOW_SIZES.laptop;
    await withPage(size, { ...stored, promptDockOpen: "true" }, async (page) => {
    const box = await page.locator(".prompt-dock").boundingBox();
    expect(Math.round(box![dimension])).toBe(expected);
    });
  });

  it("brings a floating dock stored off-screen back inside the window, also after a resize", async () => {
    const stored = {
      promptDockMode: "floating",
      promptDockOpen: "true",
      promptDockFloatingPosition: JSON.stringify({ left: 1500, top: 900 }),
    };
    await withPage(WINDOW_SIZES.laptop, stored, async (page) => {
    const inside = async () => {
      expect(await controlProblems(page, ".prompt-dock-header")).toEqual([]);
      const box = (await page.locator(".prompt-dock").boundingBox())!;
      const view = page.viewportSize()!;
      expect(box.x + box.width).toBeLessThanOrEqual(view.width + 0.5);
      expect(box.y + box.height).toBeLessThanOrEqual(view.height + 0.5);
    };
    await inside();
    await page.setViewportSize(WINDOW_SIZES.minimum);
    await page.waitForTimeout(300);
    await inside();
    });
  });
});
}
