// What a user meets first and every day, in Chromium against the browser host:
// the welcome dialog of a fresh folder, the title bar's provider status while
// the settings load, the inspector's dialog only while an image is open, the
// custom chunk button's first click, the export buttons' names, a burst of
// distinct notices in a small window, and a key entered with no keyring.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { startFakeOllama } from "./fakeOllama";
import { NO_KEYRING_ENV, seedLibrary, startBrowserApp, withPage, type BrowserApp } from "./browserApp";
import type { LoopbackServer } from "../../src/testing/loopbackServer";

const SMALL = { width: 800, height: 600 };
const LAPTOP = { width: 1280, height: 800 };

/** Hides the no-keyring banner where it is not what a test looks at. */
async function hideKeyringBanner(page: Page) {
  const hide = page.getByRole("button", { name: "Hide", exact: true });
  if (await hide.waitFor({ timeout: 2000 }).then(() => true, () => false)) await hide.click();
}

describe("a fresh folder", () => {
  let fresh: BrowserApp;
  beforeAll(async () => {
    fresh = await startBrowserApp();
  });
  afterAll(async () => {
    await fresh?.close();
  });

  it("opens the welcome dialog with no language chosen; a press before a choice is refused", async () => {
    await withPage(fresh, SMALL, {}, async (page) => {
      const group = page.getByRole("radiogroup");
      await group.waitFor();
      expect(await page.locator('[role="radio"][aria-checked="true"]').count()).toBe(0);
      expect(await page.getByRole("radio").count()).toBe(7);

      for (const name of ["Explore Corvana", "Set Up API Key"]) {
        await page.getByRole("button", { name }).click();
        await expect.poll(() => page.locator(".welcome-modal__error").textContent()).toBe("Please select a language to continue");
        expect(await group.getAttribute("data-invalid")).toBe("true");
        // The refused group plays its shake (each press makes it anew).
        expect(await group.evaluate((element) => getComputedStyle(element).animationName)).toBe("welcome-modal-shake");
        // Nothing else happened: still the welcome dialog, nothing stored.
        expect(await page.getByRole("dialog").count()).toBe(1);
        expect(await page.getByRole("radiogroup").count()).toBe(1);
      }
      expect(await fresh.ipc("get_app_setting", { key: "app_language" })).toBeNull();

      await page.getByRole("radio", { name: "English" }).click();
      await expect.poll(() => page.locator(".welcome-modal__error").count()).toBe(0);
      await page.getByRole("button", { name: "Explore Corvana" }).click();
      await page.getByRole("button", { name: "Allow" }).waitFor();
      await expect.poll(() => fresh.ipc("get_app_setting", { key: "app_language" })).toBe("en");
    });
  });
});

describe("the title bar while the settings load", () => {
  let app: BrowserApp;
  let ollama: LoopbackServer;
  beforeAll(async () => {
    ollama = await startFakeOllama();
    app = await startBrowserApp();
    await seedLibrary(app);
    await app.ipc("set_app_setting", { key: "vision_provider", value: "ollama" });
    await app.ipc("set_app_setting", { key: "ollama_base_url", value: ollama.origin });
    await app.ipc("set_app_setting", { key: "ollama_model", value: "llava:7b" });
  });
  afterAll(async () => {
    await app?.close();
    await ollama?.close();
  });

  it("with a local provider never reads as a cloud one or as missing a key", async () => {
    const page = await app.context.newPage();
    try {
      await page.setViewportSize(LAPTOP);
      // Every text the status shows, from the first frame on.
      await page.addInitScript(() => {
        const seen: string[] = [];
        (window as unknown as { statusSeen: string[] }).statusSeen = seen;
        const note = () => {
          const status = document.querySelector(".app-titlebar-status");
          if (!status) return;
          const text = `${status.getAttribute("data-connected")}|${status.textContent ?? ""}`;
          if (seen.at(-1) !== text) seen.push(text);
        };
        new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await page.goto(app.host.url);
      await expect.poll(() => page.locator(".app-titlebar-status").textContent()).toBe("Local · Ollama / llava:7b");
      const seen = await page.evaluate(() => (window as unknown as { statusSeen: string[] }).statusSeen);
      expect(seen.at(-1)).toBe("true|Local · Ollama / llava:7b");
      for (const text of seen) {
        expect(text).not.toMatch(/Cloud|Missing Key|Disconnected/);
      }
      // Before the settings were known it said nothing at all.
      expect(seen.every((text) => text === "false|" || text.startsWith("true|Local"))).toBe(true);
    } finally {
      await page.close();
    }
  });
});

describe("a library in daily use", () => {
  let app: BrowserApp;
  beforeAll(async () => {
    app = await startBrowserApp({ env: NO_KEYRING_ENV });
    await seedLibrary(app);
    await app.ipc("set_app_setting", { key: "auto_decompose", value: "false" });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("has the inspector's dialog in the page only while an image is open", async () => {
    await withPage(app, LAPTOP, {}, async (page) => {
      await page.locator(".image-card").first().waitFor();
      expect(await page.locator(".inspector-modal").count()).toBe(0);
      expect(await page.locator('[aria-modal="true"]').count()).toBe(0);
      await page.locator(".image-card").first().click();
      await page.locator(".inspector-modal .inspector-close").waitFor();
      expect(await page.locator('[role="dialog"][aria-modal="true"]').count()).toBe(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".inspector-modal").count()).toBe(0);
      expect(await page.locator('[aria-modal="true"]').count()).toBe(0);
    });
  });

  it("adds a custom chunk on the first click while a blank one is being edited", async () => {
    await withPage(app, LAPTOP, {}, async (page) => {
      await hideKeyringBanner(page);
      await page.locator(".image-card").first().click();
      const add = page.getByRole("button", { name: "+ Add custom chunk" });
      await add.waitFor();
      const imageId = (await app.ipc<Array<{ id: string }>>("list_all_source_images"))[0]!.id;
      const customCount = async () =>
        (await app.ipc<Array<{ category: string }>>("list_prompt_chunks", { sourceImageId: imageId })).filter(
          (chunk) => chunk.category === "CUSTOM",
        ).length;
      const before = await customCount();

      await add.click();
      await expect.poll(customCount).toBe(before + 1);
      // The new blank chunk opens in editing, its text area focused.
      await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
      // One real press and release at the button: it must not move away under the pointer.
      const box = (await add.boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await expect.poll(customCount).toBe(before + 2);
    });
  });

  it.each([
    ["Templates", "Save every template to a JSON file", "Export (.JSON)"],
    ["Tag Insights", "Save the tags of the selected persona to a CSV file (opens in Excel or Google Sheets)", "Export (.CSV)"],
  ])("shows the %s export button's name at the list's usual width", async (view, accessibleName, label) => {
    await withPage(app, LAPTOP, {}, async (page) => {
      await page.locator(".sidebar-row", { hasText: view }).first().click();
      const button = page.getByRole("button", { name: accessibleName, exact: true });
      await button.waitFor();
      const shown = await button.evaluate((element) => {
        const span = element.querySelector("span")!;
        const r = span.getBoundingClientRect();
        return {
          text: span.textContent,
          display: getComputedStyle(span).display,
          width: r.width,
          clipped: span.scrollWidth > span.clientWidth + 0.5,
        };
      });
      expect(shown).toMatchObject({ text: label, clipped: false });
      expect(shown.display).not.toBe("none");
      expect(shown.width).toBeGreaterThan(40);
    });
  });

  it("holds fifteen distinct notices at 800×600 to a few, under the title bar, the sidebar still usable", { timeout: 90_000 }, async () => {
    await withPage(app, SMALL, {}, async (page) => {
      await hideKeyringBanner(page);
      const files = Array.from({ length: 15 }, (_, i) => ({
        name: `notes${i}.x${i}`,
        mimeType: "application/octet-stream",
        buffer: Buffer.from("not a picture"),
      }));
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "Add Images" }).click();
      await (await chooser).setFiles(files);
      await expect.poll(() => page.locator(".toast").count()).toBeGreaterThanOrEqual(4);
      const measured = await page.evaluate(() => {
        const bar = document.querySelector(".app-titlebar")!.getBoundingClientRect();
        const toasts = [...document.querySelectorAll(".toast")].map((toast) => toast.getBoundingClientRect());
        const stack = document.querySelector(".toast-stack")!.getBoundingClientRect();
        const row = document.querySelector(".app-sidebar .sidebar-row")!;
        const r = row.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        // A point of the page beside the stack's toasts, at their height.
        const first = toasts[0]!;
        const beside = document.elementFromPoint(stack.left + 4, first.top + first.height / 2);
        return {
          count: toasts.length,
          barBottom: bar.bottom,
          stackTop: stack.top,
          highestToast: Math.min(...toasts.map((t) => t.top)),
          sidebarRowHit: hit !== null && row.contains(hit),
          besideIsToast: beside?.closest(".toast") != null,
        };
      });
      expect(measured.count).toBeLessThanOrEqual(4);
      expect(measured.stackTop).toBeGreaterThanOrEqual(measured.barBottom);
      expect(measured.highestToast).toBeGreaterThanOrEqual(measured.barBottom);
      expect(measured.sidebarRowHit).toBe(true);
      expect(measured.besideIsToast).toBe(false);
      // The newest notice is the one on screen last.
      await expect.poll(() => page.locator(".toast").last().textContent()).toContain(".x14");
    });
  });

  it("asks no keychain prompt question when there is no keyring, and says why the key is not saved", async () => {
    await withPage(app, LAPTOP, {}, async (page) => {
      await page.getByTitle("Open Vision Provider settings").click();
      const input = page.getByLabel("Gemini API Key");
      await input.waitFor();
      await input.fill("test-key-123");
      await input.press("Enter");
      await expect.poll(() => page.locator(".api-key-field__error").textContent()).toMatch(/^No system keyring is available/);
      expect(await page.getByText("Secure Local Storage (OS Keychain)").count()).toBe(0);
      expect(await input.inputValue()).toBe("test-key-123");
    });
  });
});
