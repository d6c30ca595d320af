// One flow per main view, done as a user does it and checked by what the
// page shows: vault search and filters, inspector edits, the basket to a
// copied prompt, templates in folders, tag insights and the settings pages.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  NO_KEYRING_ENV,
  seedLibrary,
  startBrowserApp,
  WINDOW_SIZES,
  withPage as withAppPage,
  type BrowserApp,
} from "./browserApp";

let app: BrowserApp;

beforeAll(async () => {
  // A machine without a keyring, as a fresh desktop can be.
  app = await startBrowserApp({ env: NO_KEYRING_ENV });
  await seedLibrary(app);
});

afterAll(() => app?.close());

function withPage(body: (page: Page) => Promise<void>): Promise<void> {
  return withAppPage(app, WINDOW_SIZES.laptop, { promptDockMode: "right", promptDockOpen: "true" }, body);
}

async function openView(page: Page, row: string): Promise<void> {
  await page.locator(".sidebar-row", { hasText: row }).first().click();
  await page.locator(".app-main:not([data-navigating])").waitFor();
}

const cards = (page: Page) => page.locator(".app-main .image-card");

describe("flows", () => {
  it("searches the vault and filters it by a tag and a category", async () => {
    await withPage(async (page) => {
      await expect.poll(() => cards(page).count()).toBe(1);
      const search = page.getByPlaceholder("Search by tag or filename... (Enter to search)");
      await search.fill("no such picture anywhere");
      await search.press("Enter");
      await expect.poll(() => cards(page).count()).toBe(0);
      await search.fill("welcome");
      await search.press("Enter");
      await expect.poll(() => cards(page).count()).toBe(1);
      await search.fill("");
      await search.press("Enter");

      // The filter half a tag of the cloud shows under the pointer.
      const main = page.locator(".app-main");
      await main.getByRole("button", { name: "Add logo mark to prompt basket" }).first().hover();
      await main.getByRole("button", { name: "Toggle gallery filter for logo mark" }).first().click();
      await expect.poll(() => page.locator(".filter-console").textContent()).toContain("logo mark");
      await expect.poll(() => cards(page).count()).toBe(1);

      // The category bar: the demo is a graphic, so "Graphic" keeps it.
      await page.getByRole("group", { name: "Category" }).getByRole("button", { name: /Graphic/ }).click();
      await expect.poll(() => cards(page).count()).toBe(1);
    });
  });

  it("renames the picture and edits a chunk in the inspector", async () => {
    await withPage(async (page) => {
      await page.locator(".image-card__img").first().click();
      const inspector = page.getByRole("dialog", { name: "Image inspector" });
      await inspector.locator(".inspector-name").click();
      const name = inspector.locator(".inspector-name-input");
      await name.fill("Banner of the app");
      await name.press("Enter");
      await expect.poll(() => inspector.locator(".inspector-name").textContent()).toBe("Banner of the app");

      await inspector.getByRole("button", { name: "Edit text" }).first().click();
      const text = inspector.locator("textarea").first();
      await text.fill("welcome banner, hand drawn sign");
      await text.blur();
      await expect.poll(() => inspector.getByText("hand drawn sign").count()).toBeGreaterThan(0);

      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".app-main .image-card").first().textContent()).toContain("Banner of the app");
    });
  });

  it("puts tags into the basket and copies the prompt", async () => {
    await withPage(async (page) => {
      await page.locator(".image-card__img").first().click();
      const inspector = page.getByRole("dialog", { name: "Image inspector" });
      for (const tag of ["violet accent", "soft radial glow"]) {
        // Under the pointer the pill splits into a filter half and a basket half.
        await inspector.getByRole("button", { name: `Add ${tag} to prompt basket` }).first().hover();
        await inspector.locator(`.tag-pill__half--right[aria-label="Add ${tag} to prompt basket"]`).click();
      }
      await page.keyboard.press("Escape");
      const output = page.locator(".prompt-dock-output-text");
      await expect.poll(() => output.textContent()).toContain("violet accent");
      expect(await output.textContent()).toContain("soft radial glow");

      await page.getByRole("button", { name: "Copy", exact: true }).click();
      await expect.poll(() => page.locator(".prompt-dock-toolbar").textContent()).toContain("Copied!");
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      expect(copied).toContain("violet accent");
      expect(copied).toContain("soft radial glow");
    });
  });

  it("creates a folder and a template inside it", async () => {
    await withPage(async (page) => {
      await openView(page, "Templates");
      await page.getByRole("button", { name: "New Folder" }).click();
      await page.getByRole("dialog").getByPlaceholder("Folder name").fill("Portraits");
      await page.getByRole("dialog").getByRole("button", { name: "Create" }).click();
      const folder = page.locator(".template-folder-name", { hasText: "Portraits" });
      await folder.waitFor();
      await folder.click();

      await page.getByRole("button", { name: "+ New Template" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByPlaceholder("e.g. My cinematic look").fill("Neon alley");
      await dialog.locator(".folder-picker-trigger").click();
      await page.getByRole("tree", { name: "Choose folder" }).getByRole("treeitem", { name: /Portraits/ }).click();
      await dialog.getByRole("button", { name: "Create Blank Template" }).click();
      await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      const tree = page.getByRole("tree", { name: "Templates" });
      await expect.poll(() => tree.textContent()).toContain("Neon alley");
      const stored = await app.ipc<Array<{ title: string; folderId: string | null }>>("list_prompt_templates");
      const folders = await app.ipc<Array<{ id: string; name: string }>>("list_template_folders");
      const portraits = folders.find((f) => f.name === "Portraits")!;
      expect(stored.find((t) => t.title === "Neon alley")?.folderId).toBe(portraits.id);
    });
  });

  it("finds a tag in tag insights and sends it to the basket", async () => {
    await withPage(async (page) => {
      await openView(page, "Tag Insights");
      // Every demo tag is used once, which counts as rare.
      await page.getByRole("switch", { name: "Show rare tags" }).click();
      await page.getByPlaceholder("Search tags…").fill("violet");
      await page.locator(".tag-insights-page").getByText("violet accent").first().click();
      const detail = page.locator(".tag-insights-detail");
      await expect.poll(() => detail.textContent()).toContain("violet accent");
      await detail.getByRole("button", { name: "Add to Basket" }).click();
      await expect.poll(() => page.locator(".prompt-dock-output-text").textContent()).toContain("violet accent");
    });
  });

  it("opens every settings page and switches the theme", async () => {
    await withPage(async (page) => {
      await openView(page, "Settings");
      const nav = page.getByRole("navigation", { name: "Settings" });
      const buttons = nav.getByRole("button");
      const count = await buttons.count();
      expect(count).toBeGreaterThanOrEqual(7);
      for (let index = 0; index < count; index++) {
        const button = buttons.nth(index);
        const label = ((await button.textContent()) ?? "").trim();
        await button.click();
        // Each page shows content of its own under its heading.
        await expect.poll(() => page.locator(".settings-detail").textContent()).not.toBe("");
        expect(label).not.toBe("");
      }

      await nav.getByRole("button", { name: "General" }).click();
      const root = page.locator("html");
      const target = (await root.getAttribute("data-theme")) === "dark" ? "Light" : "Dark";
      await page.locator(".settings-detail").getByRole("button", { name: target, exact: true }).click();
      await expect.poll(() => root.getAttribute("data-theme")).toBe(target.toLowerCase());
    });
  });

  it("says what is missing when an API key cannot be saved without a keyring", async () => {
    await withPage(async (page) => {
      await openView(page, "Settings");
      await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: "Vision Providers" }).click();
      const field = page.locator(".settings-detail input[type='password']").first();
      await field.fill("sk-test-key");
      await field.press("Enter");
      const notice = page.getByRole("dialog");
      if ((await notice.count()) > 0) await notice.getByRole("button", { name: "Got it, Continue" }).click();
      await expect
        .poll(() => page.locator(".api-key-field__error").first().textContent())
        .toContain("Install a keyring such as GNOME Keyring");
      await expect.poll(() => page.locator(".secure-storage-banner").textContent()).toContain("No system keyring");
    });
  });
});
