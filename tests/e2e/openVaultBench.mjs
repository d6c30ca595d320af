// Opening the vault in a browser: the time from loading the page to the first
// image cards and to the first tag-cloud pills, the largest answer the page
// receives on the way and the page's JavaScript heap, in headless Chromium
// against the browser host on a copy of a seeded library. The times are taken
// three ways: as the driver sees them (its checks poll with growing pauses and
// wait for the page's busy main thread, so they run late), as the page marks
// them when the elements go in, and when the first frame showing them is drawn.
//
//   node tests/e2e/openVaultBench.mjs LIBRARY.db [RUNS]
//
// LIBRARY.db is a database made by `library_bench --keep DIR SIZE`.
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const [library, runsText = "3"] = process.argv.slice(2);
if (!library) {
  console.error("usage: node tests/e2e/openVaultBench.mjs LIBRARY.db [RUNS]");
  process.exit(2);
}

function startHost(dataHome, cacheHome) {
  const child = spawn(process.env.CORVANA_BIN ?? join(repoRoot, "build/bin/corvana"), ["--serve"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: cacheHome },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stderr.resume();
  return new Promise((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`the host did not start:\n${out}`)), 120_000);
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = out.match(/^corvana serving at (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        done({ child, origin: m[1], url: `${m[1]}/#token=${m[2]}`, token: m[2] });
      }
    });
  });
}

async function ipc(host, command, args) {
  const res = await fetch(`${host.origin}/ipc/${command}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json", Origin: host.origin },
    body: JSON.stringify(args),
  });
  if (!res.ok) throw new Error(`${command}: ${res.status} ${await res.text()}`);
}

const root = mkdtempSync(join(tmpdir(), "corvana-open-vault-"));
const dataHome = join(root, "data");
mkdirSync(join(dataHome, "com.corvana.app"), { recursive: true });
copyFileSync(library, join(dataHome, "com.corvana.app", "corvana.db"));
const host = await startHost(dataHome, join(root, "cache"));
const browser = await chromium.launch({
  executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox"],
});
try {
  await ipc(host, "set_app_setting", { key: "app_language", value: "en" });
  await ipc(host, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
  console.log(`opening the vault of ${library} in Chromium (median of ${runsText} after a first visit)`);
  // One profile for every run, as a user's browser keeps it: the first visit
  // fetches and compiles the app, the later ones open it from the cache.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const rows = [];
  let firstVisit = null;
  for (let run = 0; run <= Number(runsText); run++) {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const marks = { "first-cards": ".image-card", "first-tag": ".tag-cloud__pills > *" };
      const observer = new MutationObserver(() => {
        for (const [name, selector] of Object.entries(marks)) {
          if (performance.getEntriesByName(name).length === 0 && document.querySelector(selector)) {
            performance.mark(name);
            // The frame that shows them: the task after the next animation
            // frame runs once that frame's style, layout and paint are done.
            requestAnimationFrame(() => setTimeout(() => performance.mark(`${name}-painted`), 0));
          }
        }
      });
      observer.observe(document, { childList: true, subtree: true });
    });
    const answers = [];
    page.on("response", async (response) => {
      if (!response.url().includes("/ipc/")) return;
      const body = await response.body().catch(() => Buffer.alloc(0));
      answers.push({ command: response.url().split("/ipc/")[1], bytes: body.length });
    });
    const started = performance.now();
    let firstCommand = 0;
    page.on("request", (request) => {
      if (!firstCommand && request.url().includes("/ipc/")) firstCommand = performance.now() - started;
    });
    await page.goto(host.url);
    await page.locator(".image-card").first().waitFor({ timeout: 120_000 });
    const cards = performance.now() - started;
    await page.locator(".tag-cloud__pills > *").first().waitFor({ timeout: 120_000 });
    const cloud = performance.now() - started;
    await page.waitForFunction(() => performance.getEntriesByName("first-tag-painted").length > 0 && performance.getEntriesByName("first-cards-painted").length > 0);
    const [pageCards, pageCloud, paintedCards, paintedCloud] = await page.evaluate(() =>
      ["first-cards", "first-tag", "first-cards-painted", "first-tag-painted"].map(
        (name) => performance.getEntriesByName(name)[0]?.startTime ?? NaN,
      ),
    );
    const cdp = await page.context().newCDPSession(page);
    const heap = await cdp.send("Runtime.getHeapUsage");
    const largest = answers.reduce((a, b) => (b.bytes > a.bytes ? b : a), { command: "-", bytes: 0 });
    if (run === 0) firstVisit = { paintedCards, paintedCloud };
    if (run > 0) rows.push({ firstCommand, cards, cloud, pageCards, pageCloud, paintedCards, paintedCloud, heap: heap.usedSize, largest });
    await page.close();
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`  first command    ${median(rows.map((r) => r.firstCommand)).toFixed(0)} ms (the page's script loaded and running)`);
  console.log(`  first cards      ${median(rows.map((r) => r.cards)).toFixed(0)} ms`);
  console.log(`  tag cloud        ${median(rows.map((r) => r.cloud)).toFixed(0)} ms`);
  console.log(`  first cards      ${median(rows.map((r) => r.pageCards)).toFixed(0)} ms as the page marked them (from its navigation)`);
  console.log(`  tag cloud        ${median(rows.map((r) => r.pageCloud)).toFixed(0)} ms as the page marked it`);
  console.log(`  first cards      ${median(rows.map((r) => r.paintedCards)).toFixed(0)} ms on screen (the frame that first shows them is drawn)`);
  console.log(`  tag cloud        ${median(rows.map((r) => r.paintedCloud)).toFixed(0)} ms on screen`);
  console.log(`  first visit      ${firstVisit.paintedCards.toFixed(0)} ms cards, ${firstVisit.paintedCloud.toFixed(0)} ms cloud on screen (the warm-up, nothing cached yet)`);
  console.log(`  JavaScript heap  ${(median(rows.map((r) => r.heap)) / 1048576).toFixed(1)} MB`);
  const largest = rows[rows.length - 1].largest;
  console.log(`  largest answer   ${(largest.bytes / 1048576).toFixed(2)} MiB (${largest.command}, decompressed)`);
} finally {
  await browser.close();
  host.child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
