// A new user's views at small and usual window sizes, in every dock mode the
// user can choose: whole cards in the vault, the inspector's picture beside a
// whole tag group, a usable template list and editor, a bottom dock that folds
// to its bar where it has no room, a template dragged onto a folder by a real
// pointer, and notices that are counted and lie over no card or the sidebar.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { png } from "./png";
import {
  screenshotDir,
  seedLibrary,
  startBrowserApp,
  withPage,
  type BrowserApp,
  type Size,
} from "./browserApp";

const SIZES: Array<[string, Size]> = [
  ["800x600", { width: 800, height: 600 }],
  ["1024x768", { width: 1024, height: 768 }],
  ["1280x800", { width: 1280, height: 800 }],
];
const MODES = ["right", "bottom", "floating"] as const;
const CASES = SIZES.flatMap(([name, size]) => MODES.map((mode) => [name, mode, size] as const));

let app: BrowserApp;
let folderId: string;

const pictures = (count: number, stem: string) =>
  Array.from({ length: count }, (_, i) => ({
    name: `${stem}${i}.png`,
    mimeType: "image/png",
    buffer: png(360 + (i % 4) * 90, 260 + (i % 3) * 110, [(40 * i) % 255, 110, 180 - i * 8]),
  }));

async function chooseFiles(page: Page, files: Array<{ name: string; mimeType: string; buffer: Buffer }>) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Add Images" }).click();
  await (await chooser).setFiles(files);
}

beforeAll(async () => {
  app = await startBrowserApp();
  await seedLibrary(app);
  await app.ipc("set_app_setting", { key: "auto_decompose", value: "false" });
  const folder = await app.ipc<{ id: string }>("create_template_folder", { input: { name: "Portraits", parentId: null } });
  folderId = folder.id;
  await app.ipc("create_template_folder", { input: { name: "Scenery", parentId: null } });
  await app.ipc("create_prompt_template", {
    input: {
      title: "Fox portrait",
      description: null,
      tags: [{ text: "soft light", category: "LIGHTING_COLOR", translation: null }],
      variables: [],
      folderId: null,
      personaId: null,
    },
  });
  await withPage(app, { width: 1280, height: 800 }, {}, async (page) => {
    await chooseFiles(page, pictures(10, "card"));
    await page.waitForFunction(() => document.querySelectorAll(".image-card").length === 11, null, { timeout: 60_000 });
  });
}, 180_000);

afterAll(() => app?.close());

/** Opens a page with the dock in `mode` (a floating one minimised: it is a panel the user places). */
async function openPage(size: Size, mode: string, body: (page: Page) => Promise<void>) {
  await withPage(app, size, { promptDockMode: mode, promptDockOpen: mode === "floating" ? "false" : "true" }, async (page) => {
    await page.locator(".image-card").first().waitFor();
    // The key-store notice of a machine without a keyring is not what is measured here.
    const hide = page.getByRole("button", { name: "Hide", exact: true });
    if (await hide.waitFor({ timeout: 2000 }).then(() => true, () => false)) await hide.click();
    await page.waitForTimeout(300);
    await body(page);
  });
}

/** Cards whole inside the main area's visible part and hit at their centre and near their corners. */
function wholeCards(page: Page) {
  return page.evaluate(() => {
    const main = document.querySelector(".app-main")!.getBoundingClientRect();
    const found: Array<{ top: number; left: number }> = [];
    for (const card of document.querySelectorAll(".image-card")) {
      const r = card.getBoundingClientRect();
      if (r.top < main.top - 0.5 || r.bottom > main.bottom + 0.5 || r.left < main.left - 0.5 || r.right > main.right + 0.5) continue;
      if (r.bottom > window.innerHeight || r.right > window.innerWidth) continue;
      const inset = 6;
      const points = [
        [r.left + r.width / 2, r.top + r.height / 2],
        [r.left + inset, r.top + inset],
        [r.right - inset, r.top + inset],
        [r.left + inset, r.bottom - inset],
        [r.right - inset, r.bottom - inset],
      ];
      const clear = points.every(([x, y]) => {
        const hit = document.elementFromPoint(x!, y!);
        return hit !== null && card.contains(hit);
      });
      if (clear) found.push({ top: Math.round(r.top), left: Math.round(r.left) });
    }
    return found;
  });
}

async function scrollToCards(page: Page) {
  await page.locator(".image-card").first().evaluate((card) => card.scrollIntoView({ block: "start" }));
  await page.waitForTimeout(400);
}

/** True when the element's centre is drawn by it (nothing lies over it). */
function hitAtCentre(page: Page, selector: string) {
  return page.locator(selector).first().evaluate((element) => {
    const r = element.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  });
}

describe("small windows, every dock mode", () => {
  it.each(CASES)("at %s with the dock %s: two rows of whole cards, the inspector and the templates", { timeout: 180_000 }, async (name, mode, size) => {
    await openPage(size, mode, async (page) => {
      // Scrolled down to the cards (the page may still be settling its layout).
      await expect
        .poll(async () => {
          await scrollToCards(page);
          return new Set((await wholeCards(page)).map((card) => card.top)).size;
        })
        .toBeGreaterThanOrEqual(2);
      await page.screenshot({ path: join(screenshotDir, `small-vault-${name}-${mode}.png`) });

      // The inspector of the demo card: its picture, the zoom bar beside it and one whole tag group.
      await page.locator(".app-main").evaluate((main) => {
        main.scrollTop = main.scrollHeight;
      });
      const demo = page.locator(".image-card", { hasText: "Welcome to Corvana" }).locator(".image-card__img");
      await demo.waitFor();
      await demo.click();
      await page.locator(".inspector-modal .chunk-editor").first().waitFor();
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(screenshotDir, `small-inspector-${name}-${mode}.png`) });
      const inspector = await page.evaluate(() => {
        const box = (el: Element | null) => el?.getBoundingClientRect() ?? null;
        const image = box(document.querySelector(".inspector-modal .zoom-viewer-image"));
        const frame = box(document.querySelector(".inspector-modal .zoom-viewer-frame"));
        const toolbar = box(document.querySelector(".inspector-modal .zoom-viewer-toolbar"));
        const right = box(document.querySelector(".inspector-modal .inspector-right"));
        const groups = [...document.querySelectorAll(".inspector-modal .chunk-editor")].map((group) => {
          const r = group.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(12, r.height / 2));
          return { top: r.top, bottom: r.bottom, hit: hit !== null && group.contains(hit) };
        });
        return { image, frame, toolbar, right, groups, height: window.innerHeight };
      });
      const { image, frame, toolbar, right, groups } = inspector;
      expect(image && frame && toolbar && right).toBeTruthy();
      // The picture shows, and the zoom bar lies above its frame, not over it.
      expect(image!.height).toBeGreaterThan(40);
      expect(toolbar!.bottom).toBeLessThanOrEqual(frame!.top + 0.5);
      expect(await hitAtCentre(page, ".inspector-modal .zoom-viewer-frame")).toBe(true);
      const whole = groups.filter((g) => g.hit && g.top >= right!.top - 0.5 && g.bottom <= Math.min(right!.bottom, inspector.height) + 0.5);
      expect(whole.length, JSON.stringify(groups)).toBeGreaterThanOrEqual(1);
      await page.keyboard.press("Escape");

      // Templates: the list's header stays in reach and an opened template fills the editor.
      await page.locator(".sidebar-row", { hasText: "Templates" }).first().click();
      await page.locator(".template-row", { hasText: "Fox portrait" }).click();
      await page.locator(".template-editor").waitFor();
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(screenshotDir, `small-templates-${name}-${mode}.png`) });
      for (const control of [".template-list-new", ".template-list-search", ".template-row", ".template-editor-title"]) {
        expect(await hitAtCentre(page, control), control).toBe(true);
      }
      const editor = (await page.locator(".template-editor").boundingBox())!;
      expect(editor.height).toBeGreaterThan(150);
      expect(await page.locator(".template-editor-title").inputValue().catch(async () => page.locator(".template-editor-title").textContent())).toContain("Fox portrait");
    });
  });

  it("folds a bottom dock with no room to its bar, opens it on demand and gives the user's height back when there is room", async () => {
    await withPage(app, { width: 800, height: 600 }, { promptDockMode: "bottom", promptDockOpen: "true", promptDockHeight: "300" }, async (page) => {
      const dock = page.locator(".prompt-dock");
      const reserved = () =>
        page.evaluate(() => document.documentElement.style.getPropertyValue("--prompt-dock-reserved-height"));
      await expect.poll(() => dock.getAttribute("class")).toContain("prompt-dock--folded");
      expect(await reserved()).toBe("52px");
      expect(Math.round((await dock.boundingBox())!.height)).toBe(52);
      expect(await hitAtCentre(page, ".prompt-dock-title")).toBe(true);

      // On demand: over the content, at the stored height held to half the window.
      await page.locator(".prompt-dock-title").click();
      await expect.poll(() => dock.getAttribute("class")).not.toContain("prompt-dock--folded");
      expect(Math.round((await dock.boundingBox())!.height)).toBe(300);
      expect(await reserved()).toBe("52px");
      expect(await hitAtCentre(page, ".prompt-dock .dock-tool")).toBe(true);
      await page.locator(".prompt-dock-title").click();
      await expect.poll(() => dock.getAttribute("class")).toContain("prompt-dock--folded");

      await page.setViewportSize({ width: 1280, height: 1000 });
      await expect.poll(() => dock.getAttribute("class")).not.toContain("prompt-dock--folded");
      await expect.poll(reserved).toBe("300px");
      expect(await page.evaluate(() => localStorage.getItem("promptDockHeight"))).toBe("300");
    });
  });

  it("shows a new user's first vault at 800×600 without the basket over it", async () => {
    const fresh = await startBrowserApp();
    try {
      await withPage(fresh, { width: 800, height: 600 }, {}, async (page) => {
        await page.waitForTimeout(1500);
        await page.screenshot({ path: join(screenshotDir, "small-onboarding-800x600.png") });
        const dock = await page.evaluate(() => {
          const panel = document.querySelector(".prompt-dock");
          if (!panel) return null;
          const style = getComputedStyle(panel);
          const r = panel.getBoundingClientRect();
          const visible = style.opacity !== "0" && r.top < window.innerHeight && !panel.closest("[inert]");
          return { visible, height: r.height, classes: panel.className };
        });
        if (dock?.visible) expect(dock.height, dock.classes).toBeLessThanOrEqual(52.5);
      });
    } finally {
      await fresh.close();
    }
  });
});

describe("template drag", () => {
  it.each(SIZES)("at %s the rows stay put when a drag starts and a drop aimed at a folder files the template there", { timeout: 120_000 }, async (name, size) => {
    await openPage(size, "right", async (page) => {
      await page.locator(".sidebar-row", { hasText: "Templates" }).first().click();
      const folder = page.locator(".template-folder-row", { hasText: "Portraits" });
      const row = page.locator(".template-row", { hasText: "Fox portrait" });
      await row.waitFor();
      const folderBefore = (await folder.boundingBox())!;
      const from = (await row.boundingBox())!;
      const target = { x: folderBefore.x + folderBefore.width / 2, y: folderBefore.y + folderBefore.height / 2 };

      await page.mouse.move(from.x + 40, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 46, from.y + from.height / 2 - 6, { steps: 3 });
      await page.locator(".template-root-drop-zone").waitFor();
      const folderDuring = (await folder.boundingBox())!;
      expect(Math.round(folderDuring.y)).toBe(Math.round(folderBefore.y));
      // The top-level zone is shown and can be hit where it is drawn.
      expect(await hitAtCentre(page, ".template-root-drop-zone")).toBe(true);
      await page.mouse.move(target.x, target.y, { steps: 12 });
      await expect.poll(() => folder.getAttribute("data-drop-active")).toBe("true");
      await page.screenshot({ path: join(screenshotDir, `small-template-drag-${name}.png`) });
      await page.mouse.up();

      await expect
        .poll(async () => {
          const templates = await app.ipc<Array<{ title: string; folderId: string | null }>>("list_prompt_templates");
          return templates.find((t) => t.title === "Fox portrait")?.folderId;
        })
        .toBe(folderId);
      // Back to the top level for the next size.
      await app.ipc("move_prompt_template", { id: (await app.ipc<Array<{ id: string; title: string }>>("list_prompt_templates")).find((t) => t.title === "Fox portrait")!.id, folderId: null });
    });
  });
});

describe("notices", () => {
  it.each(SIZES)("at %s repeated toasts show once with a count, over no card and not over the sidebar", { timeout: 120_000 }, async (name, size) => {
    await openPage(size, "right", async (page) => {
      const files = [1, 2, 3].map(() => ({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture") }));
      const toast = page.locator(".toast");
      // The toast goes after a few seconds; on a busy machine it can be gone
      // before the page is measured, and is then raised again.
      let overlap: { sidebar: boolean; cards: number; mainBottom: number; toastTop: number } | null = null;
      for (let attempt = 0; attempt < 3 && overlap === null; attempt++) {
        await expect.poll(() => toast.count(), { timeout: 10_000 }).toBe(0);
        await chooseFiles(page, files);
        await expect.poll(() => toast.count()).toBe(1);
        await expect.poll(() => toast.textContent()).toMatch(/Unsupported format: \.txt.*×3$/);
        // The picker's button lies above the cards: back down to them while the toast shows.
        await scrollToCards(page);
        overlap = await page.evaluate(() => {
          const toastElement = document.querySelector(".toast");
          if (toastElement === null) return null;
          const t = toastElement.getBoundingClientRect();
          const meets = (r: DOMRect) => r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top;
          const main = document.querySelector(".app-main")!.getBoundingClientRect();
          // The part of each card the main area shows (it clips what it scrolls).
          const shownCards = [...document.querySelectorAll(".image-card")]
            .map((card) => card.getBoundingClientRect())
            .map((r) => new DOMRect(r.left, Math.max(r.top, main.top), r.width, Math.min(r.bottom, main.bottom) - Math.max(r.top, main.top)))
            .filter((r) => r.height > 0);
          return {
            sidebar: meets(document.querySelector(".app-sidebar")!.getBoundingClientRect()),
            cards: shownCards.filter((r) => meets(r)).length,
            mainBottom: main.bottom,
            toastTop: t.top,
          };
        });
        if (overlap !== null) await page.screenshot({ path: join(screenshotDir, `small-toast-${name}.png`) });
      }
      if (overlap === null) throw new Error("the toast was gone each time before the page could be measured");
      expect(overlap.sidebar).toBe(false);
      expect(overlap.cards).toBe(0);
      expect(overlap.mainBottom).toBeLessThanOrEqual(overlap.toastTop + 0.5);
    });
  });
});
