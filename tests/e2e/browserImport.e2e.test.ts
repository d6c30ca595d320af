// Importing pictures in a browser, where the page has no file paths: through
// the browser's file picker and by a drop, then analysing one of them with a
// stand-in Ollama server on loopback.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LoopbackServer } from "../../src/testing/loopbackServer";
import { startFakeOllama } from "./fakeOllama";
import { png } from "./png";
import { rawRequest, startServeHost, type ServeHost } from "./serveHost";

describe("import and analysis in a browser", () => {
  let host: ServeHost;
  let ollama: LoopbackServer;
  let context: BrowserContext;
  let profile: string;
  let page: Page;

  const setting = async (key: string, value: string) => {
    const res = await rawRequest(
      host,
      "POST",
      "/ipc/set_app_setting",
      { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      JSON.stringify({ key, value }),
    );
    expect(res.status).toBe(200);
  };

  beforeAll(async () => {
    ollama = await startFakeOllama();
    host = await startServeHost();
    await setting("has_completed_onboarding", "true");
    // The analysis is started by hand below.
    await setting("auto_decompose", "false");
    await setting("vision_provider", "ollama");
    await setting("ollama_base_url", ollama.origin);
    await setting("ollama_model", "llava:7b");
    profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      viewport: { width: 1200, height: 800 },
    });
    page = await context.newPage();
    await page.goto(host.url);
    await page.locator(".app-titlebar-title", { hasText: "corvana — All Vault" }).waitFor();
  });

  afterAll(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
    await ollama?.close();
  });

  const cards = () => page.locator(".image-card");

  /** Every card's picture has loaded, and from the thumbnails once the host has made them. */
  const thumbnailsShown = () =>
    page.locator(".image-card__img").evaluateAll((imgs) =>
      imgs.every((img) => {
        const image = img as HTMLImageElement;
        return image.complete && image.naturalWidth > 0 && image.src.includes("/thumbnails/");
      }),
    );

  it("imports two pictures chosen in the browser's file picker", async () => {
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Add Images" }).click();
    await (
      await chooser
    ).setFiles([
      { name: "first.png", mimeType: "image/png", buffer: png(640, 480, [200, 80, 40]) },
      { name: "second.png", mimeType: "image/png", buffer: png(600, 800, [40, 90, 200]) },
    ]);
    await expect.poll(() => cards().count(), { timeout: 20_000 }).toBe(2);
    await expect.poll(thumbnailsShown, { timeout: 20_000 }).toBe(true);
  });

  it("imports a picture dropped on the page", async () => {
    const bytes = [...png(700, 520, [20, 160, 90])];
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], "dropped.png", { type: "image/png" }));
      const at = { clientX: 300, clientY: 300, bubbles: true, cancelable: true, dataTransfer: transfer };
      for (const type of ["dragenter", "dragover", "drop"]) document.body.dispatchEvent(new DragEvent(type, at));
    }, bytes);
    await expect.poll(() => cards().count(), { timeout: 20_000 }).toBe(3);
    await expect.poll(thumbnailsShown, { timeout: 20_000 }).toBe(true);
    const names = await rawRequest(
      host,
      "POST",
      "/ipc/list_all_source_images",
      { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      "{}",
    );
    const stored = (JSON.parse(names.body) as { originalName: string | null }[]).map((i) => i.originalName).sort();
    expect(stored).toEqual(["dropped.png", "first.png", "second.png"]);
  });

  it("analyses one picture with the loopback model server and shows its tags in the inspector", async () => {
    await cards().first().locator(".image-card__img").click();
    const inspector = page.getByRole("complementary", { name: "Image inspector" }).or(
      page.locator("[aria-label='Image inspector']"),
    );
    await inspector.getByRole("button", { name: "Decompose with Vision LLM" }).click();
    await expect.poll(() => inspector.textContent(), { timeout: 30_000 }).toContain("golden hour glow");
    expect(await inspector.textContent()).toContain("deep teal sky");
    expect(ollama.requests.some((r) => r.path === "/v1/responses")).toBe(true);
  });
});
