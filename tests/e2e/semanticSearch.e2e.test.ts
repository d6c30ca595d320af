// Search by meaning in both engines the application runs in: headless
// Chromium against the serve host, and the application's own WebKitGTK window
// on a virtual display. A stand-in embedding model is downloaded from a
// loopback stand-in of the model hub, which the host is told of at run time
// (CORVANA_MODEL_HUB): the build under test is the shipped one.
import { existsSync, readdirSync, readFileSync, rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { hostIpc, startServeHost, type ServeHost } from "./serveHost";
import { STAND_IN_MODEL_MARKER, startStandInHub, type StandInHub } from "./standInModel";
import { startWindowDriver, type WindowApp, type WindowDriver } from "./webKitWindow";

const MODEL_ID = "Xenova/multilingual-e5-small";

const SEARCH_SETTING = { key: "has_completed_onboarding", value: "true" };
const SEEDED_IMAGE = {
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
};
const MODEL_FILE_REQUEST = `GET /${MODEL_ID}/resolve/main/onnx/model_quantized.onnx`;

let hub: StandInHub;

beforeAll(async () => {
  hub = await startStandInHub(MODEL_ID);
});

/** The environment that points a host at the stand-in hub. */
const hubEnv = () => ({ CORVANA_MODEL_HUB: hub.origin });

afterAll(async () => {
  await hub?.close();
});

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
  let host: ServeHost;
  let context: BrowserContext;
  let profile: string;
  const workers: string[] = [];

  beforeAll(async () => {
    hub.requests.length = 0;
    host = await startServeHost({ env: hubEnv() });
    await hostIpc(host, "set_app_setting", SEARCH_SETTING);
    await hostIpc(host, "seed_demo_image", SEEDED_IMAGE);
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
  });

  it("downloads the model once, in a worker of its own, and ranks the tags a query in another language means first", async () => {
    const first = await search(context, host, "pelo rizado");
    expect(first.tags[0]).toContain("curly hair");
    expect(first.tags.join("|")).not.toContain("straight hair");
    // The model runs off the page's thread: one worker, the application's own.
    expect(workers).toHaveLength(1);
    expect(workers[0]!.startsWith(host.origin)).toBe(true);
    const downloaded = hub.requestsFrom(host.origin);
    expect(downloaded.filter((r) => r === MODEL_FILE_REQUEST)).toHaveLength(1);
    console.log(`Chromium: stand-in hub requests on the first start: ${downloaded.length}`);
    await first.page.close();

    // A second start finds the model in the page's cache: the hub hears nothing.
    hub.requests.length = 0;
    const second = await search(context, host, "巻き毛");
    expect(second.tags[0]).toContain("curly hair");
    console.log(`Chromium: stand-in hub requests on the second start: ${hub.requestsFrom(host.origin).length}`);
    expect(hub.requestsFrom(host.origin)).toEqual([]);

    // "Clear cache" drops the model files; the next start downloads them again.
    await second.page.locator(".sidebar-row", { hasText: "Settings" }).click();
    await second.page.getByRole("button", { name: "Clear cache" }).click();
    await expect.poll(() => second.page.getByText(/^Cache cleared/).count()).toBeGreaterThan(0);
    expect(await second.page.evaluate(() => caches.keys())).not.toContain("transformers-cache");
    await second.page.close();
    const third = await search(context, host, "pelo rizado");
    expect(third.tags[0]).toContain("curly hair");
    expect(hub.requestsFrom(host.origin)).toContain(MODEL_FILE_REQUEST);
    await third.page.close();
  }, 180_000);
});

describe("search by meaning that recovers, in Chromium", () => {
  let ownHub: StandInHub;
  let host: ServeHost;
  let context: BrowserContext;
  let profile: string;
  const failures: string[] = [];

  beforeAll(async () => {
    // A hub of this block's own: it is damaged and hung below.
    ownHub = await startStandInHub(MODEL_ID);
    host = await startServeHost({ env: { CORVANA_MODEL_HUB: ownHub.origin } });
    await hostIpc(host, "set_app_setting", SEARCH_SETTING);
    await hostIpc(host, "seed_demo_image", SEEDED_IMAGE);
    profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
      viewport: { width: 1280, height: 800 },
    });
    context.on("page", (page) =>
      page.on("console", (message) => {
        if (message.text().includes("Semantic search model failed to load")) failures.push(message.text());
      }),
    );
  });

  afterAll(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
    await ownHub?.close();
  });

  const modelRequests = () => ownHub.requestsFrom(host.origin).filter((r) => r === MODEL_FILE_REQUEST).length;

  it("drops a damaged download, so that the next start fetches the model again and works", async () => {
    ownHub.damageOnce("onnx/model_quantized.onnx");
    const page = await context.newPage();
    await page.goto(host.url);
    await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
    await page.getByPlaceholder("Search by tag or filename... (Enter to search)").fill("pelo rizado");
    await expect.poll(() => failures.length, { timeout: 45_000 }).toBe(1);
    // The search goes on by text, and the damaged file is not kept.
    await expect.poll(() => page.locator(".filter-panel__warming").count()).toBe(0);
    await expect
      .poll(() => page.evaluate(async () => (await caches.keys()).includes("transformers-cache")))
      .toBe(false);
    expect(modelRequests()).toBe(1);
    await page.close();

    const next = await search(context, host, "pelo rizado");
    expect(next.tags[0]).toContain("curly hair");
    expect(modelRequests()).toBe(2);
    await next.page.close();
  }, 120_000);

  it("counts the model's files in what \"Clear cache\" frees", async () => {
    const page = await context.newPage();
    await page.goto(host.url);
    await page.locator(".sidebar-row", { hasText: "Settings" }).click();
    await page.getByRole("button", { name: "Clear cache" }).click();
    const toast = page.getByText(/^Cache cleared/);
    await expect.poll(() => toast.count()).toBeGreaterThan(0);
    // The stand-in model's files come to some kilobytes; nothing else of this host is cached.
    expect(await toast.first().textContent()).not.toContain("0 B");
    await page.close();
  }, 60_000);

  it("ends in the failed state when the hub takes the request and never answers", async () => {
    ownHub.hang = true;
    const before = failures.length;
    const page = await context.newPage();
    await page.goto(host.url);
    await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
    await page.getByPlaceholder("Search by tag or filename... (Enter to search)").fill("pelo rizado");
    await expect.poll(() => page.locator(".filter-panel__warming").count(), { timeout: 20_000 }).toBe(1);
    // The hub's answer is awaited 30 s at most.
    await expect.poll(() => failures.length, { timeout: 60_000 }).toBe(before + 1);
    expect(failures.at(-1)).toContain("did not answer within 30 s");
    await expect.poll(() => page.locator(".filter-panel__warming").count()).toBe(0);
    await expect
      .poll(() => page.getByRole("status").filter({ hasText: "Search by meaning is off" }).count())
      .toBe(1);
    await page.close();
    ownHub.hang = false;
  }, 120_000);
});

/** Types the query into the window's filter bar and answers the suggested tags, best first. */
async function searchInWindow(app: WindowApp, query: string): Promise<string[]> {
  await expect
    .poll(() => app.run<string | null>(`() => document.querySelector(".app-titlebar-title")?.textContent ?? null`))
    .toBe("corvana — All Vault");
  const [input] = await app.find(`input[placeholder="Search by tag or filename... (Enter to search)"]`);
  await input!.type(query);
  const suggestions = () =>
    app.run<string[]>(`() => Array.from(document.querySelectorAll(".filter-panel__suggestion"), (e) => e.textContent)`);
  // Only the meaning links these queries to a tag, so a suggestion means the model ran.
  await expect.poll(async () => (await suggestions()).length, { timeout: 45_000 }).toBeGreaterThan(0);
  return suggestions();
}

/** Files under `dir` whose bytes hold `marker`. */
function filesHolding(dir: string, marker: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name))
    .filter((path) => readFileSync(path).includes(marker));
}

/** The window's page origin, as its requests to the hub name it. */
const WINDOW_ORIGIN = "corvana://localhost";

describe("search by meaning in the WebKitGTK window", () => {
  let driver: WindowDriver;
  let app: WindowApp | undefined;

  beforeAll(async () => {
    hub.requests.length = 0;
    driver = await startWindowDriver({ env: hubEnv() });
  });

  afterAll(async () => {
    await app?.quit().catch(() => undefined);
    await driver?.close();
  });

  async function restart(): Promise<WindowApp> {
    await app?.quit();
    app = await driver.start();
    return app;
  }

  it("downloads the model on the first start only, in a worker of its own, and ranks the tags a query in another language means first", async () => {
    // The library is filled before the first start, by the same program serving on the same data
    // directory: a page that saw the library change would start loading the model before its search.
    const seeder = await startServeHost({ env: { XDG_DATA_HOME: driver.dataHome, XDG_CACHE_HOME: driver.cacheHome } });
    await hostIpc(seeder, "set_app_setting", SEARCH_SETTING);
    await hostIpc(seeder, "seed_demo_image", SEEDED_IMAGE);
    await seeder.stop();
    let win = await restart();
    const first = await searchInWindow(win, "pelo rizado");
    expect(first[0]).toContain("curly hair");
    expect(first.join("|")).not.toContain("straight hair");
    // A dedicated worker is a thread of this name in the page's web process: the model runs there.
    const threads = win.webProcessThreads();
    expect(threads.length).toBeGreaterThan(0);
    expect(threads).toContain("WebCore: Worker");
    const downloaded = hub.requestsFrom(WINDOW_ORIGIN);
    expect(downloaded.filter((r) => r === MODEL_FILE_REQUEST)).toHaveLength(1);
    console.log(`WebKitGTK window: stand-in hub requests on the first start: ${downloaded.length}`);
    // The web view keeps the model files in the application's cache directory, which "Clear cache"
    // empties, and nowhere in the data directory or the web view's profile beside it.
    const modelFiles = () => ({
      cache: filesHolding(join(driver.cacheHome, "com.corvana.app"), STAND_IN_MODEL_MARKER).length,
      data: filesHolding(driver.dataHome, STAND_IN_MODEL_MARKER).length,
    });
    expect(modelFiles().cache).toBeGreaterThan(0);
    expect(modelFiles().data).toBe(0);

    // A second start of the application finds the model in the web view's cache: the hub hears nothing.
    hub.requests.length = 0;
    win = await restart();
    const second = await searchInWindow(win, "巻き毛");
    expect(second[0]).toContain("curly hair");
    console.log(`WebKitGTK window: stand-in hub requests on the second start: ${hub.requestsFrom(WINDOW_ORIGIN).length}`);
    expect(hub.requestsFrom(WINDOW_ORIGIN)).toEqual([]);

    // "Clear cache" drops the model files, on disk too; the next start downloads them again.
    const [settings] = await win.findByXPath(`//button[contains(@class, "sidebar-row")][normalize-space(.)="Settings"]`);
    await settings!.click();
    await expect.poll(async () => (await win.findByXPath(`//button[normalize-space(.)="Clear cache"]`)).length).toBe(1);
    const [clear] = await win.findByXPath(`//button[normalize-space(.)="Clear cache"]`);
    await clear!.click();
    await expect
      .poll(() => win.run<boolean>(`() => document.body.innerText.includes("Cache cleared")`))
      .toBe(true);
    expect(await win.run<string[]>(`() => caches.keys()`)).not.toContain("transformers-cache");
    await expect.poll(modelFiles).toEqual({ cache: 0, data: 0 });
    win = await restart();
    const third = await searchInWindow(win, "pelo rizado");
    expect(third[0]).toContain("curly hair");
    expect(hub.requestsFrom(WINDOW_ORIGIN)).toContain(MODEL_FILE_REQUEST);
  }, 180_000);
});
