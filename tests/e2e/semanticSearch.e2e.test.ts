// Search by meaning in headless Chromium against the serve host, with a
// stand-in embedding model downloaded from a loopback stand-in of the model
// hub. The front end must be built with VITE_MODEL_HUB_HOST pointing at that
// stand-in (`make test` does).
import { readdirSync, readFileSync, rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { rawRequest, repoRoot, startServeHost, type ServeHost } from "./serveHost";
import { startStandInHub, type StandInHub } from "./standInModel";

export const STAND_IN_HUB_PORT = 47361;
const MODEL_ID = "Xenova/multilingual-e5-small";

function builtForStandInHub(): boolean {
  const assets = join(repoRoot, "dist/assets");
  return readdirSync(assets).some(
    (name) => name.endsWith(".js") && readFileSync(join(assets, name), "utf8").includes(`127.0.0.1:${STAND_IN_HUB_PORT}`),
  );
}

async function ipc(host: ServeHost, command: string, args: unknown): Promise<unknown> {
  const answer = await rawRequest(
    host,
    "POST",
    `/ipc/${command}`,
    { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
    JSON.stringify(args),
  );
  if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${answer.body}`);
  return JSON.parse(answer.body);
}

/** Opens the vault, types the query into the filter bar and answers the suggested tags, best first. */
async function search(context: BrowserContext, host: ServeHost, query: string): Promise<{ page: Page; tags: string[] }> {
  const page = await context.newPage();
  await page.goto(host.url);
  await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
  await page.getByPlaceholder("Search by tag or filename... (Enter to search)").fill(query);
  // Only the meaning links these queries to a tag, so a suggestion means the model ran.
  const suggestions = page.locator(".filter-panel__suggestion");
  await expect.poll(() => suggestions.count(), { timeout: 45_000 }).toBeGreaterThan(0);
  return { page, tags: await suggestions.allTextContents() };
}

describe("search by meaning in Chromium", () => {
  let hub: StandInHub;
  let host: ServeHost;
  let context: BrowserContext;
  let profile: string;
  const workers: string[] = [];

  beforeAll(async () => {
    if (!builtForStandInHub()) {
      throw new Error(
        `dist/ was not built for the stand-in model hub: build it with VITE_MODEL_HUB_HOST=http://127.0.0.1:${STAND_IN_HUB_PORT} (make test does)`,
      );
    }
    hub = await startStandInHub(STAND_IN_HUB_PORT, MODEL_ID);
    host = await startServeHost();
    await ipc(host, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
    await ipc(host, "seed_demo_image", {
      input: {
        id: "5b1f3c2e-9a4d-4e8b-8f61-0c7d2a9e4b13",
        originalName: "guide.png",
        metadata: "{}",
        subjectType: null,
        chunks: [
          { category: "HAIR_STYLE", textEn: "curly hair, straight hair", confidence: 1 },
          { category: "SUBJECT", textEn: "red dress, blue sky, smiling", confidence: 1 },
        ],
      },
    });
    profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
      viewport: { width: 1280, height: 800 },
    });
    context.on("page", (page) => page.on("worker", (worker) => workers.push(worker.url())));
  });

  afterAll(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
    await hub?.close();
  });

  it("downloads the model once, on the page's own thread, and ranks the tags a query in another language means first", async () => {
    const first = await search(context, host, "pelo rizado");
    expect(first.tags[0]).toContain("curly hair");
    expect(first.tags.join("|")).not.toContain("straight hair");
    expect(workers).toEqual([]);
    const downloaded = [...hub.requests];
    expect(downloaded).toContain(`GET /${MODEL_ID}/resolve/main/onnx/model_quantized.onnx`);
    console.log(`stand-in hub requests on the first start: ${downloaded.length}`);
    await first.page.close();

    // A second start finds the model in the page's cache: the hub hears nothing.
    hub.requests.length = 0;
    const second = await search(context, host, "巻き毛");
    expect(second.tags[0]).toContain("curly hair");
    console.log(`stand-in hub requests on the second start: ${hub.requests.length}`);
    expect(hub.requests).toEqual([]);

    // "Clear cache" drops the model files; the next start downloads them again.
    await second.page.locator(".sidebar-row", { hasText: "Settings" }).click();
    await second.page.getByRole("button", { name: "Clear cache" }).click();
    await expect.poll(() => second.page.getByText(/^Cache cleared/).count()).toBeGreaterThan(0);
    expect(await second.page.evaluate(() => caches.keys())).not.toContain("transformers-cache");
    await second.page.close();
    const third = await search(context, host, "pelo rizado");
    expect(third.tags[0]).toContain("curly hair");
    expect(hub.requests).toContain(`GET /${MODEL_ID}/resolve/main/onnx/model_quantized.onnx`);
    await third.page.close();
  }, 180_000);
});
