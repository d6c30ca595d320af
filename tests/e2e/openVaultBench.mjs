// Opening the vault in a browser: the time from loading the page to the first
// image cards and to the first tag-cloud pills, the largest answer the page
// receives on the way and the page's JavaScript heap, in headless Chromium
// against the browser host on a copy of a seeded library.
//
// No driver is attached to the page while it loads: an attached DevTools
// session records a stack for every request and injects its helper scripts,
// which costs the page's main thread a few hundred milliseconds that a user
// never pays. A small extension marks, from inside the page, when the cards
// and the pills go in and when the first frame showing them is drawn; the
// page is opened in a new tab through the browser's own endpoint, and the
// driver connects only once both are on screen to read the marks.
//
//   node tests/e2e/openVaultBench.mjs LIBRARY.db [RUNS]
//
// LIBRARY.db is a database made by `library_bench --keep DIR SIZE`.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

// The marks, set from the page's own world before any of its scripts runs.
// When both parts are drawn the title says so, which the browser's tab list
// shows without attaching to the page. The probe also counts the commands
// still on their way, so that the answers that arrive after the first screen
// (and may be the largest) are waited for and measured too.
const probe = () => {
  const pending = { count: 0, last: performance.now() };
  window.__openVaultPending = pending;
  // The page's main thread busy for 50 ms or more at a time.
  window.__openVaultLongTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__openVaultLongTasks.push({ start: e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: true });
  const fetchOfPage = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : (input?.url ?? String(input));
    if (!url.includes("/ipc/")) return fetchOfPage.call(this, input, init);
    pending.count++;
    const settle = () => {
      pending.count--;
      pending.last = performance.now();
    };
    return fetchOfPage.call(this, input, init).then(
      (res) => {
        // The answer is counted as in once its body has been read.
        res
          .clone()
          .arrayBuffer()
          .then(settle, settle);
        return res;
      },
      (error) => {
        settle();
        throw error;
      },
    );
  };
  const marks = { "first-cards": ".image-card", "first-tag": ".tag-cloud__pills > *" };
  const drawn = () => Object.keys(marks).every((name) => performance.getEntriesByName(`${name}-painted`).length > 0);
  const observer = new MutationObserver(() => {
    for (const [name, selector] of Object.entries(marks)) {
      if (performance.getEntriesByName(name).length === 0 && document.querySelector(selector)) {
        performance.mark(name);
        // The frame that shows them: the task after the next animation frame
        // runs once that frame's style, layout and paint are done.
        requestAnimationFrame(() =>
          setTimeout(() => {
            performance.mark(`${name}-painted`);
            if (drawn()) {
              observer.disconnect();
              const mark = () => {
                if (!document.title.endsWith(" [drawn]")) document.title += " [drawn]";
              };
              mark();
              new MutationObserver(mark).observe(document.head, { childList: true, subtree: true, characterData: true });
            }
          }, 0),
        );
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
};
const extension = join(root, "probe-extension");
mkdirSync(extension);
writeFileSync(
  join(extension, "manifest.json"),
  JSON.stringify({
    manifest_version: 3,
    name: "vault opening probe",
    version: "1",
    content_scripts: [{ matches: ["http://127.0.0.1/*"], js: ["probe.js"], run_at: "document_start", world: "MAIN" }],
  }),
);
writeFileSync(join(extension, "probe.js"), `(${probe})();\n`);

// One profile for every run, as a user's browser keeps it: the first visit
// fetches and compiles the app, the later ones open it from the cache.
const profile = join(root, "profile");
const browserProcess = spawn(
  process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
  [
    "--headless=new",
    "--no-sandbox",
    "--remote-debugging-port=0",
    `--user-data-dir=${profile}`,
    "--window-size=1280,800",
    `--load-extension=${extension}`,
    `--disable-extensions-except=${extension}`,
    "about:blank",
  ],
  { stdio: "ignore" },
);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function devtoolsPort() {
  const file = join(profile, "DevToolsActivePort");
  for (let waited = 0; waited < 60_000; waited += 100) {
    if (existsSync(file)) {
      const port = readFileSync(file, "utf8").split("\n")[0];
      if (port) return port;
    }
    await sleep(100);
  }
  throw new Error("the browser did not start");
}

try {
  await ipc(host, "set_app_setting", { key: "app_language", value: "en" });
  await ipc(host, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
  const endpoint = `http://127.0.0.1:${await devtoolsPort()}`;
  // A tab that loads nothing of the app first, so that the first visit does
  // not also pay for starting the browser's page process.
  const warm = await (await fetch(`${endpoint}/json/new?${encodeURIComponent(`${host.origin}/favicon.svg`)}`, { method: "PUT" })).json();
  await sleep(1000);
  await fetch(`${endpoint}/json/close/${warm.id}`);
  console.log(`opening the vault of ${library} in Chromium (median of ${runsText} after a first visit)`);
  const rows = [];
  let firstVisit = null;
  for (let run = 0; run <= Number(runsText); run++) {
    const tab = await (await fetch(`${endpoint}/json/new?${encodeURIComponent(host.url)}`, { method: "PUT" })).json();
    for (let waited = 0; ; waited += 100) {
      if (waited > 120_000) throw new Error("the vault did not open within 120 s");
      await sleep(100);
      const tabs = await (await fetch(`${endpoint}/json/list`)).json();
      if (tabs.some((t) => t.id === tab.id && t.title.endsWith(" [drawn]"))) break;
    }
    const browser = await chromium.connectOverCDP(endpoint);
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(host.origin));
    // What the page asks for on opening goes on after the first screen (the
    // work held back until then, the rest of the tag cloud's translations):
    // wait until no command has been on its way for two seconds.
    await page.waitForFunction(
      () => window.__openVaultPending.count === 0 && performance.now() - window.__openVaultPending.last > 2000,
      null,
      { timeout: 120_000, polling: 200 },
    );
    const figures = await page.evaluate(() => {
      const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? NaN;
      const drawnAt = Math.max(at("first-cards-painted"), at("first-tag-painted"));
      const answers = performance
        .getEntriesByType("resource")
        .filter((e) => new URL(e.name).pathname.startsWith("/ipc/"))
        .map((e) => ({
          command: new URL(e.name).pathname.replace("/ipc/", ""),
          start: e.startTime,
          end: e.responseEnd,
          bytes: e.decodedBodySize,
        }));
      const largestOf = (list) => list.reduce((a, b) => (b.bytes > a.bytes ? b : a), { command: "-", bytes: 0 });
      return {
        firstCommand: answers.length ? Math.min(...answers.map((e) => e.start)) : NaN,
        pageCards: at("first-cards"),
        pageCloud: at("first-tag"),
        paintedCards: at("first-cards-painted"),
        paintedCloud: at("first-tag-painted"),
        largestBeforeDrawn: largestOf(answers.filter((e) => e.end <= drawnAt)),
        largest: largestOf(answers),
        answers,
        busyBeforeDrawn: window.__openVaultLongTasks.filter((t) => t.start < drawnAt),
      };
    });
    const cdp = await page.context().newCDPSession(page);
    const heap = await cdp.send("Runtime.getHeapUsage");
    await cdp.detach();
    await browser.close();
    await fetch(`${endpoint}/json/close/${tab.id}`);
    if (run === 0) firstVisit = figures;
    else rows.push({ ...figures, heap: heap.usedSize });
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const ms = (key) => `${median(rows.map((r) => r[key])).toFixed(0)} ms`;
  console.log(`  first command    ${ms("firstCommand")} (the page's first script loaded and asking)`);
  console.log(`  first cards      ${ms("pageCards")} in the page, ${ms("paintedCards")} on screen (the frame that first shows them is drawn)`);
  console.log(`  tag cloud        ${ms("pageCloud")} in the page, ${ms("paintedCloud")} on screen`);
  console.log(
    `  first visit      ${firstVisit.paintedCards.toFixed(0)} ms cards, ${firstVisit.paintedCloud.toFixed(0)} ms cloud on screen (nothing cached yet)`,
  );
  console.log(`  JavaScript heap  ${(median(rows.map((r) => r.heap)) / 1048576).toFixed(1)} MB`);
  const last = rows[rows.length - 1];
  const mib = (answer) => `${(answer.bytes / 1048576).toFixed(2)} MiB (${answer.command}, decompressed)`;
  console.log(`  largest answer   ${mib(last.largestBeforeDrawn)} before both are on screen`);
  console.log(`                   ${mib(last.largest)} of every answer until the page is quiet`);
  // Each command the last opening asked for, in the order sent: when it was
  // sent and how long its answer took (queueing in the browser and the host
  // included), and its size.
  const busy = last.busyBeforeDrawn;
  console.log(
    `  main thread      ${busy.reduce((n, t) => n + t.ms, 0).toFixed(0)} ms in tasks of 50 ms or more before both are on screen (last opening):` +
      busy.map((t) => ` ${t.ms.toFixed(0)} at ${t.start.toFixed(0)}`).join(","),
  );
  console.log("  answers of the last opening (sent at, took, size):");
  for (const a of [...last.answers].sort((x, y) => x.start - y.start)) {
    console.log(
      `    ${a.command.padEnd(40)} ${a.start.toFixed(0).padStart(6)} ms ${(a.end - a.start).toFixed(0).padStart(6)} ms ${(a.bytes / 1024).toFixed(1).padStart(9)} KiB`,
    );
  }
} finally {
  browserProcess.kill("SIGTERM");
  host.child.kill("SIGTERM");
  await sleep(500);
  rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
