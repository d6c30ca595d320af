// Picture bombs imported through the page: PNGs of a megabyte or less that
// declare 400 million or 3.6 billion pixels. Their cards and the inspector
// show a placeholder with the size, the page never asks for the originals,
// and the browser's memory stays where it was. Also: what the host stores for
// an upload named "x.png\n.jpg" holding PNG bytes.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { CHROMIUM_ARGS } from "./browserApp";
import { png, zeroPng } from "./png";
import { rawRequest, startServeHost, type ServeHost } from "./serveHost";

const MB = 1024 * 1024;

/** Resident memory of every process of the Chromium that uses `profile`, in bytes. */
function chromiumResidentBytes(profile: string): number {
  const parent = new Map<number, number>();
  let root: number | null = null;
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      // The command name may hold blanks and brackets: the fields start after the last ")".
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(pid, Number(fields[1]));
      if (root === null) {
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        if (cmdline.includes(`--user-data-dir=${profile}`) && !cmdline.some((a) => a.startsWith("--type="))) root = pid;
      }
    } catch {
      // Gone meanwhile.
    }
  }
  if (root === null) throw new Error(`no Chromium with the profile ${profile}`);
  const inTree = (pid: number): boolean => {
    for (let at: number | undefined = pid, hops = 0; at !== undefined && at > 1 && hops < 64; hops++) {
      if (at === root) return true;
      at = parent.get(at);
    }
    return false;
  };
  let total = 0;
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const kb = /^VmRSS:\s+(\d+) kB/m.exec(status);
      if (kb) total += Number(kb[1]) * 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

describe("picture bombs in the page", () => {
  let host: ServeHost;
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
    host = await startServeHost();
    await setting("app_language", "en");
    await setting("has_completed_onboarding", "true");
    await setting("auto_decompose", "false");
    profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1280, height: 800 },
    });
    page = await context.newPage();
    await page.goto(host.url);
    await page.locator(".app-titlebar-title").waitFor();
  });

  afterAll(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
  });

  it("keeps four bombs as placeholders, never loading an original, with bounded memory", async () => {
    const bombs = [
      { name: "bomb-1.png", buffer: await zeroPng(20000, 20000, { label: "1" }), size: "(20000 × 20000 px)" },
      { name: "bomb-2.png", buffer: await zeroPng(20000, 20000, { label: "2" }), size: "(20000 × 20000 px)" },
      { name: "bomb-3.png", buffer: await zeroPng(20000, 20000, { label: "3" }), size: "(20000 × 20000 px)" },
      { name: "bomb-4.png", buffer: await zeroPng(60000, 60000, { rows: 1 }), size: "(60000 × 60000 px)" },
    ];
    expect(bombs[0]!.buffer.length).toBeLessThan(1.3 * MB);
    expect(bombs[3]!.buffer.length).toBeLessThan(2048);

    const before = chromiumResidentBytes(profile);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Add Images" }).click();
    await (await chooser).setFiles(bombs.map((b) => ({ name: b.name, mimeType: "image/png", buffer: b.buffer })));

    const boxes = page.locator(".image-card__preview-box");
    await expect.poll(() => boxes.count(), { timeout: 30_000 }).toBe(4);
    const sizes = (await boxes.allTextContents()).map((t) => /\(\d+ × \d+ px\)/.exec(t)?.[0]).sort();
    expect(sizes).toEqual(bombs.map((b) => b.size).sort());

    // The inspector of one of them: a placeholder too, not the original.
    await boxes.filter({ hasText: "60000 × 60000" }).click();
    const placeholder = page.getByRole("img", { name: "Preview unavailable" });
    await placeholder.waitFor();
    expect(await placeholder.textContent()).toContain("(60000 × 60000 px)");
    await page.screenshot({ path: "test-results/e2e/picture-bombs.png" });

    // No original was ever asked for, and no image element points at one.
    const requested = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/images/")),
    );
    expect(requested).toEqual([]);
    expect(await page.locator("img[src*='/images/']").count()).toBe(0);

    // Memory, sampled for a while after the cards show: a decode would have
    // taken 1.6 GB per 20000 x 20000 picture.
    let peak = 0;
    for (let i = 0; i < 15; i++) {
      peak = Math.max(peak, chromiumResidentBytes(profile));
      await page.waitForTimeout(200);
    }
    const grown = (peak - before) / MB;
    console.log(`Chromium resident memory: ${Math.round(before / MB)} MB before, ${Math.round(peak / MB)} MB at most after (+${Math.round(grown)} MB)`);
    expect(grown).toBeLessThan(200);
  });

  it("stores an upload by what its bytes are, with its name kept without the line break", async () => {
    // Sent as the page sends a picture, with the name the repro used.
    const res = await fetch(`${host.origin}/import?name=${encodeURIComponent("x.png\n.jpg")}&importId=e2e-name`, {
      method: "POST",
      headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/octet-stream" },
      body: new Uint8Array(png(600, 400, [10, 20, 30])),
    });
    const text = await res.text();
    expect(res.status, text).toBe(200);
    const body = JSON.parse(text) as { status?: string; data?: { imageLocalPath: string; originalName: string } };
    const image = body.data ?? (body as unknown as { imageLocalPath: string; originalName: string });
    expect(image.originalName).toBe("x.png .jpg");
    expect(image.imageLocalPath).toMatch(/\.png$/);
  });
});
