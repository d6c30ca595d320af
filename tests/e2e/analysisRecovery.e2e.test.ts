// What the page says when analysis cannot run or was cut off, and what
// "Report a bug" offers in a build without a report service: in Chromium
// against the serve host, the model server a loopback stand-in.
import { randomUUID } from "node:crypto";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LoopbackServer } from "../../src/testing/loopbackServer";
import { startFakeOllama } from "./fakeOllama";
import { png } from "./png";
import { seedLibrary, startBrowserApp, withPage, WINDOW_SIZES, type BrowserApp } from "./browserApp";

let app: BrowserApp;
let ollama: LoopbackServer;

beforeAll(async () => {
  // Answers an analysis only after ten minutes: every analysis stays under way.
  ollama = await startFakeOllama(600_000);
  app = await startBrowserApp();
  await seedLibrary(app);
});

afterAll(async () => {
  await app?.close();
  await ollama?.close();
});

async function setSettings(settings: Record<string, string>): Promise<void> {
  for (const [key, value] of Object.entries(settings)) await app.ipc("set_app_setting", { key, value });
}

/** Imports a picture of the user's own, without tags. */
async function importPicture(name: string, shade: number): Promise<void> {
  const query = new URLSearchParams({ name, importId: randomUUID() });
  const imported = await fetch(`${app.host.origin}/import?${query.toString()}`, {
    method: "POST",
    headers: { "Content-Type": "application/octet-stream", Authorization: `Bearer ${app.host.token}` },
    body: new Uint8Array(png(200, 150, [shade, 90, 140])),
  });
  expect(imported.status).toBe(200);
}

async function openSettings(page: Page): Promise<void> {
  await page.locator(".sidebar-row", { hasText: "Settings" }).first().click();
}

const analysisCalls = () => ollama.requests.filter((r) => r.path === "/v1/responses" && r.method === "POST").length;

describe("Report a bug in a build without a report service", () => {
  it("says so plainly and copies the report, masked as a sent one would be", async () => {
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      await openSettings(page);
      await page.getByRole("button", { name: "Report a bug" }).click();
      const dialog = page.getByRole("dialog", { name: "Report a bug" });
      await expect.poll(() => dialog.textContent()).toContain("This build has no report service");
      expect(await dialog.getByRole("button", { name: "Send report" }).count()).toBe(0);
      await dialog.getByRole("textbox").fill("It froze after opening /home/alice/Pictures/cat.png with key sk-proj-abcdefghijklmnop");
      await dialog.getByRole("button", { name: "Copy report" }).click();
      await expect.poll(() => page.getByText(/^Report copied/).count()).toBeGreaterThan(0);
      const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText())) as {
        message: string;
        metadata: { userReport: string; source: string };
      };
      expect(copied.message).toBe("User bug report");
      expect(copied.metadata.source).toBe("manual-report");
      expect(copied.metadata.userReport).toBe("It froze after opening [REDACTED](path) with key [REDACTED]");
      expect(await dialog.count()).toBe(0);
    });
  }, 60_000);
});

describe("analysis that cannot run or was cut off", () => {
  it("tells a set-up problem in a toast alone, with no failed task left", async () => {
    await setSettings({
      auto_decompose: "false",
      vision_provider: "custom",
      custom_base_url: "http://127.0.0.1:9/v1?x=1",
      custom_model: "m",
    });
    await importPicture("untagged.png", 40);
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      await page.locator(".image-card__img").first().waitFor();
      const own = page.locator(".image-card", { hasText: "untagged" });
      await (await own.count() > 0 ? own : page.locator(".image-card")).first().locator(".image-card__img").click();
      const inspector = page.getByRole("dialog", { name: "Image inspector" });
      await inspector.getByRole("button", { name: "Decompose with Vision LLM" }).click();
      const toast = page.locator(".toast", {
        hasText: "The Custom provider's Base URL isn't valid: must not contain a ?query",
      });
      await expect.poll(() => toast.count()).toBe(1);
      // Nothing was attempted: no "Retry", no failed analysis on the task card.
      expect(await inspector.getByRole("button", { name: "Retry" }).count()).toBe(0);
      expect(await inspector.getByRole("button", { name: "Decompose with Vision LLM" }).count()).toBe(1);
      expect(await page.locator(".background-task-card", { hasText: /failed/i }).count()).toBe(0);
    });
  }, 60_000);

  it("says after a reload how many pictures were left without analysis, and analyses them on request", async () => {
    await setSettings({
      auto_decompose: "true",
      vision_provider: "ollama",
      ollama_base_url: ollama.origin,
      ollama_model: "llava:7b",
    });
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      // Four pictures dropped on the page, analysed automatically by a model that takes its time.
      const files = Array.from({ length: 4 }, (_, i) => ({ name: `waiting${i}.png`, bytes: [...png(240 + i * 10, 180, [i * 50, 60, 90])] }));
      await page.evaluate((list) => {
        const transfer = new DataTransfer();
        for (const file of list) transfer.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: "image/png" }));
        const at = { clientX: 500, clientY: 300, bubbles: true, cancelable: true, dataTransfer: transfer };
        for (const type of ["dragenter", "dragover", "drop"]) document.body.dispatchEvent(new DragEvent(type, at));
      }, files);
      await expect.poll(analysisCalls, { timeout: 60_000 }).toBeGreaterThan(0);
      await expect
        .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("corvana.unfinishedAnalyses") ?? "[]").length), {
          timeout: 30_000,
        })
        .toBe(4);

      // The page closes in the middle (here: a reload).
      await page.reload();
      await page.locator(".app-titlebar-title").waitFor();
      const dialog = page.getByRole("dialog", { name: "Analysis was cut off" });
      await expect.poll(() => dialog.count(), { timeout: 20_000 }).toBe(1);
      expect(await dialog.textContent()).toContain("4 pictures were left without analysis when the app last closed.");
      const before = analysisCalls();
      await page.waitForTimeout(1_000);
      expect(analysisCalls()).toBe(before);
      await dialog.getByRole("button", { name: "Analyze them" }).click();
      await expect.poll(analysisCalls, { timeout: 30_000 }).toBeGreaterThan(before);
      expect(await dialog.count()).toBe(0);
    });
  }, 180_000);
});
