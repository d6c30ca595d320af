// Where a user clicks in a large library, timed in headless Chromium against
// the browser host on a copy of a seeded library: a persona page opened (the
// first time and again), Tag Insights opened (the first time and again),
// "By category" shown, "Clear all" after scrolling the vault and choosing
// two tags (with the searches it sends), and the tag export from the click to
// the saved file. Every card's thumbnail is present (one small picture,
// linked for each image), so that the pictures travel beside the commands as
// they do in use.
//
// Each figure runs from the click, made inside the page, to the first frame
// drawn once what the view shows is in; the commands the page sends on the
// way are listed with when they went out and how long their answers took.
//
//   node tests/e2e/libraryPagesBench.mjs LIBRARY.db [PERSONA NAME]
//
// LIBRARY.db is a database made by `library_bench --keep DIR SIZE`; the
// persona defaults to the biggest one ("Persona 0").
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const [library, personaName = "Persona 0"] = process.argv.slice(2);
if (!library) {
  console.error("usage: node tests/e2e/libraryPagesBench.mjs LIBRARY.db [PERSONA NAME]");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "corvana-pages-bench-"));
const home = join(root, "home");
const dataHome = join(root, "data");
const appData = join(dataHome, "com.corvana.app");
mkdirSync(home, { recursive: true });
mkdirSync(appData, { recursive: true });
copyFileSync(library, join(appData, "corvana.db"));

// One thumbnail for every image, linked under each path the images name
// (a seeded library's copies of an image share its paths).
const picture = join(root, "thumbnail.jpg");
execFileSync("vips", ["gaussnoise", picture, "256", "384"]);
const paths = execFileSync("sqlite3", [join(appData, "corvana.db"), "SELECT DISTINCT thumbnail_local_path FROM source_images WHERE thumbnail_local_path IS NOT NULL"], {
  maxBuffer: 1 << 30,
})
  .toString()
  .split("\n")
  .filter((p) => p !== "");
for (const p of paths) {
  const target = join(appData, p);
  mkdirSync(dirname(target), { recursive: true });
  linkSync(picture, target);
}

function startHost() {
  const child = spawn(process.env.CORVANA_BIN ?? join(repoRoot, "build/bin/corvana"), ["--serve"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(root, "cache") },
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

// In the page before its scripts: each command sent (batched reads by each
// of their names), when it went out and when its answer was read.
const probe = () => {
  const log = [];
  window.__benchCommands = log;
  const fetchOfPage = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : (input?.url ?? String(input));
    let names = [];
    if (url.includes("/ipc-batch")) {
      try {
        names = JSON.parse(init?.body ?? "[]").map((c) => c.command);
      } catch {
        names = ["batch"];
      }
    } else if (url.includes("/ipc/")) {
      names = [decodeURIComponent(url.split("/ipc/")[1])];
    } else {
      return fetchOfPage.call(this, input, init);
    }
    const entry = { names, start: performance.now(), end: NaN, bytes: 0 };
    log.push(entry);
    return fetchOfPage.call(this, input, init).then((res) => {
      res
        .clone()
        .arrayBuffer()
        .then(
          (b) => {
            entry.end = performance.now();
            entry.bytes = b.byteLength;
          },
          () => (entry.end = performance.now()),
        );
      return res;
    });
  };
};

// In the page: clicks what `click` finds, then waits frame by frame until
// `done` holds, and answers the time to the frame after, with the commands
// sent meanwhile.
async function timed(page, click, done, timeout = 120_000) {
  return page.evaluate(
    async ({ click, done, timeout }) => {
      const find = new Function(`return (${click})();`);
      const ready = new Function(`return (${done})();`);
      const target = find();
      if (!target) throw new Error(`nothing to click: ${click}`);
      const from = window.__benchCommands.length;
      const t0 = performance.now();
      target.click();
      await new Promise((resolveWait, failWait) => {
        const step = () => {
          if (performance.now() - t0 > timeout) return failWait(new Error(`not done: ${done}`));
          if (ready()) requestAnimationFrame(() => setTimeout(resolveWait, 0));
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      const ms = performance.now() - t0;
      // The answers still on their way are waited for, to list them whole.
      for (let i = 0; i < 400 && window.__benchCommands.slice(from).some((c) => Number.isNaN(c.end)); i++)
        await new Promise((r) => setTimeout(r, 25));
      const sent = window.__benchCommands.slice(from).map((c) => ({ ...c, start: c.start - t0, end: c.end - t0 }));
      return { ms, sent };
    },
    { click: click.toString(), done: done.toString(), timeout },
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Until the page has sent nothing for a while: the views' later answers
// (translations, counts) are in before the next click.
async function quiet(page, ms = 1500) {
  await page.waitForFunction(
    (ms) => {
      const log = window.__benchCommands;
      const last = log.reduce((t, c) => Math.max(t, Number.isNaN(c.end) ? Infinity : c.end, c.start), 0);
      return performance.now() - last > ms;
    },
    ms,
    { timeout: 120_000, polling: 100 },
  );
}

function print(name, result) {
  console.log(`  ${name.padEnd(34)} ${result.ms.toFixed(0).padStart(6)} ms`);
  for (const c of result.sent) {
    console.log(
      `      ${c.names.join("+").padEnd(44)} sent at ${c.start.toFixed(0).padStart(5)} ms, answered after ${(c.end - c.start).toFixed(0).padStart(5)} ms, ${(c.bytes / 1024).toFixed(1).padStart(8)} KiB`,
    );
  }
}

const host = await startHost();
const browser = await chromium.launch({
  executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox"],
});
try {
  await ipc(host, "set_app_setting", { key: "app_language", value: "en" });
  await ipc(host, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(probe);
  const page = await context.newPage();
  await page.goto(host.url);
  await page.locator(".app-main .image-card").first().waitFor({ timeout: 120_000 });
  await page.locator(".tag-cloud__pills > *").first().waitFor({ timeout: 120_000 });
  await quiet(page);
  console.log(`clicks in ${library} (${paths.length} thumbnails), Chromium at 1280x800`);

  const row = (text) => `() => [...document.querySelectorAll(".sidebar-row")].find((r) => r.textContent.trim() === ${JSON.stringify(text)})`;
  const viewDrawn = (text) =>
    `() => { const r = [...document.querySelectorAll(".sidebar-row")].find((r) => r.textContent.trim() === ${JSON.stringify(text)});
       return r && (r.getAttribute("aria-current") === "page" || r.classList.contains("active"))
         && document.querySelector(".app-main:not([data-navigating])")
         && document.querySelector(".app-main .image-card")
         && document.querySelector(".app-main .tag-cloud__pills > *")
         && !document.querySelector(".app-main .tag-cloud-skeleton"); }`;
  const insightsDrawn = `() => document.querySelector(".sidebar-row[aria-current=page]")?.textContent.trim() === "Tag Insights"
       && document.querySelector(".tag-insights-group")`;

  for (const visit of ["first", "again"]) {
    print(`persona page opened (${visit})`, await timed(page, row(personaName), viewDrawn(personaName)));
    await quiet(page);
    await timed(page, row("All Vault"), viewDrawn("All Vault"));
    await quiet(page);
  }
  for (const visit of ["first", "again"]) {
    print(`Tag Insights opened (${visit})`, await timed(page, row("Tag Insights"), insightsDrawn));
    await quiet(page);
    await timed(page, row("All Vault"), viewDrawn("All Vault"));
    await quiet(page);
  }

  print(
    '"By category" shown',
    await timed(
      page,
      `() => [...document.querySelectorAll(".tag-cloud__mode")].find((b) => b.textContent.trim() === "By category")`,
      `() => document.querySelector(".tag-cloud__group .tag-cloud__pills > *")`,
    ),
  );
  await quiet(page);
  await page.locator(".tag-cloud__mode", { hasText: "Frequency" }).click();
  await quiet(page);

  // Twelve pages of the vault scrolled through, then two tags chosen.
  for (let i = 0; i < 12; i++) {
    await page.evaluate(() => {
      const card = document.querySelector(".app-main .image-card");
      let el = card?.parentElement;
      while (el && !(el.scrollHeight > el.clientHeight + 10 && getComputedStyle(el).overflowY !== "visible")) el = el.parentElement;
      (el ?? document.scrollingElement).scrollTop = 1e9;
    });
    await sleep(300);
  }
  await quiet(page, 800);
  const pages = await page.evaluate(() =>
    window.__benchCommands.filter((c) => c.names.includes("search_vault_images_paginated")).length,
  );
  for (const n of [0, 1]) {
    const pill = page.locator(".app-main .tag-cloud__pills > *").nth(n);
    await pill.hover();
    await pill.locator('[aria-label^="Toggle gallery filter for"]').click();
    await quiet(page, 800);
  }
  const cleared = await timed(
    page,
    `() => document.querySelector(".filter-console__clear")`,
    `() => !document.querySelector(".filter-console__clear") && document.querySelector(".app-main .image-card")`,
  );
  await quiet(page, 1000);
  print(`"Clear all" (${pages} search requests scrolled before)`, cleared);
  console.log(
    `      searches sent by "Clear all": ${cleared.sent.filter((c) => c.names.includes("search_vault_images_paginated")).length}`,
  );

  await timed(page, row("Tag Insights"), insightsDrawn);
  await quiet(page);
  const exported = await timed(
    page,
    `() => [...document.querySelectorAll(".tag-insights-page button")].find((b) => b.textContent.includes("Export (.CSV)"))`,
    `() => window.__benchCommands.some((c) => c.names.includes("save_export_file") && !Number.isNaN(c.end))`,
  );
  print("export click-to-saved", exported);
  const saved = readdirSync(join(home, "Downloads"));
  console.log(`      saved: ${saved.join(", ")}`);
} finally {
  await browser.close();
  host.child.kill("SIGTERM");
  await sleep(500);
  rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
