// Typing into the vault's search while the search model starts: the longest
// task on the page's main thread, the slowest keystroke and the longest stall
// of the page's event loop, in headless Chromium against the shipped browser
// host, the model served by the tests' stand-in hub (handed to the host at run
// time). Goal: no main-thread task over 50 ms while typing.
//
//   node tests/e2e/searchTypingBench.mjs [RUNS]
//
// Each run is a first start (fresh browser profile: the model is downloaded,
// the runtime compiled and the session built) followed by a second start (the
// model from the cache).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";
import { runnerImport } from "vite";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const runs = Number(process.argv[2] ?? "3");
const MODEL_ID = "Xenova/multilingual-e5-small";
const QUERY = "pelo rizado";

const { module: standIn } = await runnerImport(join(repoRoot, "tests/e2e/standInModel.ts"));

async function startHost(hub) {
  const home = mkdtempSync(join(tmpdir(), "corvana-typing-bench-"));
  const child = spawn(process.env.CORVANA_BIN ?? join(repoRoot, "build/bin/corvana"), ["--serve"], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      CORVANA_MODEL_HUB: hub,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stderr.on("data", (chunk) => (out += chunk.toString()));
  const host = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no serving line within 60 s\n${out}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = out.match(/^corvana serving at (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        done({ origin: m[1], url: `${m[1]}/#token=${m[2]}`, token: m[2] });
      }
    });
  });
  const ipc = async (command, args) => {
    const answer = await fetch(`${host.origin}/ipc/${command}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    if (!answer.ok) throw new Error(`${command}: ${answer.status} ${await answer.text()}`);
  };
  await ipc("set_app_setting", { key: "has_completed_onboarding", value: "true" });
  await ipc("set_app_setting", { key: "app_language", value: "en" });
  await ipc("seed_demo_image", {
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
  return {
    ...host,
    async stop() {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await ended;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Installed before the page's own scripts: every long task, every slow
// keystroke and the longest gap between two turns of a 4 ms timer.
function probe() {
  const seen = { longTasks: [], keys: [], gap: 0, frames: [] };
  window.__typingBench = seen;
  // Which scripts made the longest frames: the page's own rendering, or model work.
  new PerformanceObserver((list) => {
    for (const frame of list.getEntries()) {
      if (!window.__typingBenchOn || frame.duration <= 50) continue;
      const scripts = frame.scripts
        .filter((script) => script.duration >= 10)
        .map(
          (script) =>
            `${script.invoker} (${script.sourceURL.split("/").pop() || "?"} ${script.sourceFunctionName || "?"}) ${Math.round(script.duration)} ms`,
        );
      seen.frames.push({ duration: frame.duration, scripts });
    }
  }).observe({ type: "long-animation-frame", buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.longTasks.push(entry.duration);
  }).observe({ type: "longtask", buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (entry.name === "keydown") seen.keys.push(entry.duration);
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (window.__typingBenchOn) seen.gap = Math.max(seen.gap, now - last - 4);
    last = now;
    setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
}

async function oneStart(context, host) {
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") console.log(`  page: ${message.text()} ${message.location().url ?? ""}`);
  });
  await page.addInitScript(probe);
  await page.goto(host.url);
  await page.locator(".app-titlebar-title").waitFor();
  const input = page.getByPlaceholder("Search by tag or filename... (Enter to search)");
  await input.waitFor();
  await page.evaluate(() => {
    window.__typingBench.longTasks.length = 0;
    window.__typingBench.keys.length = 0;
    window.__typingBench.frames.length = 0;
    window.__typingBenchOn = true;
  });
  const started = Date.now();
  let typed = 0;
  // Type, clear and type again until the meaning search answers: the model starts meanwhile.
  for (;;) {
    await input.fill("");
    await input.pressSequentially(QUERY, { delay: 60 });
    typed += QUERY.length;
    // The answer to the finished query may take a moment: it is looked for before typing again.
    const found = await page
      .locator(".filter-panel__suggestion", { hasText: "curly hair" })
      .first()
      .waitFor({ timeout: 1_500 })
      .then(() => true, () => false);
    if (found || Date.now() - started > (hub.hang ? 8_000 : 60_000)) break;
  }
  const seen = await page.evaluate(() => {
    window.__typingBenchOn = false;
    return window.__typingBench;
  });
  await page.close();
  const longestFrame = seen.frames.sort((a, b) => b.duration - a.duration)[0];
  return {
    frame: longestFrame ? `${longestFrame.duration.toFixed(0)} ms: ${longestFrame.scripts.join(", ") || "layout and paint"}` : "none over 50 ms",
    typed,
    longestTask: Math.max(0, ...seen.longTasks),
    longTasks: seen.longTasks.length,
    slowestKey: Math.max(0, ...seen.keys),
    gap: seen.gap,
    ready: Date.now() - started,
  };
}

const hub = await standIn.startStandInHub(MODEL_ID);
// For comparison: the same typing with a hub that never answers (no model starts).
if (process.env.BENCH_WITHOUT_MODEL === "1") hub.hang = true;
const host = await startHost(hub.origin);
const rows = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const profile = mkdtempSync(join(tmpdir(), "corvana-typing-bench-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
      viewport: { width: 1280, height: 800 },
    });
    try {
      rows.push({ start: "first", ...(await oneStart(context, host)) });
      rows.push({ start: "second", ...(await oneStart(context, host)) });
    } finally {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
  }
} finally {
  await host.stop();
  await hub.close();
}

const ms = (v) => `${v.toFixed(0)} ms`;
console.log("start   typed  model ready  longest task  tasks>50ms  slowest key  longest stall");
for (const r of rows) {
  console.log(
    `${r.start.padEnd(7)} ${String(r.typed).padStart(5)}  ${ms(r.ready).padStart(11)}  ${ms(r.longestTask).padStart(12)}  ${String(r.longTasks).padStart(10)}  ${ms(r.slowestKey).padStart(11)}  ${ms(r.gap).padStart(13)}`,
  );
}
for (const r of rows) console.log(`${r.start}: longest frame while typing ${r.frame}`);
const worst = Math.max(...rows.map((r) => r.longestTask));
console.log(`longest main-thread task while typing during the model's start: ${worst.toFixed(0)} ms (goal: under 50 ms)`);
