// The application in headless Chromium, served by `corvana --serve`.
import { createHash } from "node:crypto";
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";

import { chromium, type BrowserContext } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { CHROMIUM_ARGS } from "./browserApp";
import { png } from "./png";
import { rawRequest, repoRoot, startServeHost, type ServeHost } from "./serveHost";

const BASE_POLICY =
  "default-src 'self'; " +
  "connect-src 'self' ipc: http://ipc.localhost https://api.openai.com https://api.anthropic.com " +
  "https://generativelanguage.googleapis.com https://api.smith.langchain.com https://accounts.google.com " +
  "https://oauth2.googleapis.com https://www.googleapis.com https://login.microsoftonline.com " +
  "https://graph.microsoft.com https://errors.corvana.app http://127.0.0.1:* https://*.huggingface.co " +
  "https://cdn-lfs.hf.co https://cdn-lfs-us-1.hf.co http: https:; " +
  "img-src 'self' asset: http://asset.localhost https://asset.localhost data:; " +
  "style-src 'self' 'unsafe-inline'; " +
  "script-src 'self' 'wasm-unsafe-eval'";

const distDir = join(repoRoot, "dist");
const screenshotDir = join(repoRoot, "test-results/e2e");

function sha256Source(bytes: Buffer | string): string {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function distFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? distFiles(path) : [path];
  });
}

/** The policy the page must carry, worked out from the built front end. */
function expectedPolicy(): string {
  const keyed = distFiles(distDir)
    .map((path) => ({ key: "/" + relative(distDir, path).split("\\").join("/"), path }))
    .sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));
  const globals = keyed
    .filter(({ key }) => /\.(m?js)$/.test(key))
    .map(({ path }) => sha256Source(readFileSync(path)));
  const html = readFileSync(join(distDir, "index.html"), "utf8");
  const inline = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script/gi)]
    .map((m) => m[1])
    .filter((text) => text.length > 0)
    .map((text) => sha256Source(text));
  return [BASE_POLICY, ...globals, ...inline].join(" ");
}

describe("serve host", () => {
  let host: ServeHost;
  let context: BrowserContext;
  let profile: string;

  beforeAll(async () => {
    host = await startServeHost();
    profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
    // A persistent context is how Playwright takes a user-data directory of our own.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 800, height: 600 },
    });
  });

  afterAll(async () => {
    await context?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
    await host?.stop();
  });

  it("opens at the vault with its title, reaches the back end and moves between views", async () => {
    const direct = await rawRequest(
      host,
      "POST",
      "/ipc/list_personas",
      { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      "{}",
    );
    expect(direct.status).toBe(200);
    expect(Array.isArray(JSON.parse(direct.body))).toBe(true);
    // The first-start onboarding dialog would cover the frame; this test is about the frame.
    const onboarded = await rawRequest(
      host,
      "POST",
      "/ipc/set_app_setting",
      { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      JSON.stringify({ key: "has_completed_onboarding", value: "true" }),
    );
    expect(onboarded.status).toBe(200);

    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (e) => problems.push(e.message));
    // The root asks for the credential store once at start-up, through the bridge.
    const unlock = page.waitForResponse((res) => res.url().endsWith("/ipc/unlock_secure_storage"));
    await page.goto(host.url);

    const title = page.locator(".app-titlebar-title");
    await expect.poll(() => title.textContent()).toBe("corvana — All Vault");
    const allVault = page.locator(".sidebar-row", { hasText: "All Vault" });
    expect(await allVault.getAttribute("aria-current")).toBe("page");
    const unlocked = await unlock;
    expect(unlocked.status()).toBe(200);
    expect(["unlocked", "canceled", "unavailable"]).toContain(await unlocked.json());

    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: join(screenshotDir, "main.png"), fullPage: true });

    // Every main view, reached from the sidebar, with a picture of what the user sees.
    for (const [row, viewTitle, file] of [
      ["Inbox", "Inbox", "inbox"],
      ["Templates", "Prompt Templates", "templates"],
      ["Tag Insights", "Tag Insights", "tag-insights"],
      ["Settings", "Settings", "settings"],
    ]) {
      await page.locator(".sidebar-row", { hasText: row }).click();
      await expect.poll(() => title.textContent()).toBe(`corvana — ${viewTitle}`);
      await page.screenshot({ path: join(screenshotDir, `${file}.png`) });
    }
    expect(await allVault.getAttribute("aria-current")).toBe(null);

    expect(problems).toEqual([]);
    await page.close();
  });

  it("sends the exact content-security policy with the page", async () => {
    const res = await rawRequest(host, "GET", "/", {});
    expect(res.status).toBe(200);
    expect(res.headers["content-security-policy"]).toBe(expectedPolicy());
    const script = await rawRequest(host, "GET", "/no/such/view", {});
    expect(script.headers["content-security-policy"]).toBe(expectedPolicy());
  });

  it("blocks an inline script that is not in the policy", async () => {
    const page = await context.newPage();
    const refused: string[] = [];
    page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) refused.push(m.text());
    });
    await page.route(`${host.origin}/`, async (route) => {
      const original = await route.fetch();
      const body = (await original.text()).replace(
        "</head>",
        "<script>window.__corvanaInjected = true;</script></head>",
      );
      await route.fulfill({ response: original, body });
    });
    await page.goto(host.url);
    await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
    expect(await page.evaluate(() => (window as { __corvanaInjected?: boolean }).__corvanaInjected)).toBe(
      undefined,
    );
    expect(refused.length).toBeGreaterThan(0);
    await page.close();
  });

  it("answers commands over /ipc with the token", async () => {
    const auth = { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" };
    const log = await rawRequest(host, "POST", "/ipc/dev_log", auth, JSON.stringify({ line: "hello" }));
    expect(log.status).toBe(200);
    expect(log.body).toBe("null");

    const unknown = await rawRequest(host, "POST", "/ipc/nope", auth, "{}");
    expect(unknown.status).toBe(400);
    expect(JSON.parse(unknown.body)).toBe("Command nope not found");
  });

  it("refuses a request without the token and one with a foreign Host", async () => {
    const noToken = await rawRequest(host, "POST", "/ipc/dev_log", { "Content-Type": "application/json" }, "{}");
    expect(noToken.status).toBe(401);
    const events = await rawRequest(host, "GET", "/events", {});
    expect(events.status).toBe(401);

    const foreign = await rawRequest(
      host,
      "POST",
      "/ipc/dev_log",
      { Host: "evil.example", Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
      "{}",
    );
    expect(foreign.status).toBe(403);
    const rebound = await rawRequest(host, "GET", "/", { Host: `attacker.example:${host.port}` });
    expect(rebound.status).toBe(403);
  });

  it("leaves nothing another local server could use, and keeps the token out of the address", async () => {
    const auth = { Authorization: `Bearer ${host.token}` };
    const onboarded = await rawRequest(
      host,
      "POST",
      "/ipc/set_app_setting",
      { ...auth, "Content-Type": "application/json" },
      JSON.stringify({ key: "has_completed_onboarding", value: "true" }),
    );
    expect(onboarded.status).toBe(200);
    const imported = await rawRequest(
      host,
      "POST",
      "/import?name=probe.png&importId=probe-1",
      { ...auth, "Content-Type": "application/octet-stream" },
      png(320, 240, [30, 120, 200]),
    );
    expect(imported.status).toBe(200);

    // Another web server on the same machine, as the user might open in the same browser.
    const seen: Array<{ url: string; headers: IncomingHttpHeaders }> = [];
    const other = createServer((req, res) => {
      seen.push({ url: req.url ?? "", headers: req.headers });
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>other</title><img src='/pixel.png'>");
    });
    await new Promise<void>((done) => other.listen(0, "127.0.0.1", done));
    const otherOrigin = `http://127.0.0.1:${(other.address() as AddressInfo).port}`;

    const page = await context.newPage();
    const answers: Array<{ url: string; headers: Record<string, string> }> = [];
    page.on("response", (res) => {
      if (res.url().startsWith(host.origin)) {
        void res.allHeaders().then((headers) => answers.push({ url: res.url(), headers }));
      }
    });
    await page.goto(host.url);
    await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
    const pictureShown = () =>
      page
        .locator(".image-card__img")
        .evaluateAll((imgs) => imgs.some((img) => (img as HTMLImageElement).naturalWidth > 0));
    await expect.poll(pictureShown, { timeout: 20_000 }).toBe(true);
    // Read once, the token leaves the address bar and the history entry.
    expect(page.url()).not.toContain(host.token);

    // A reload of the tab still reaches the back end.
    await page.reload();
    await expect.poll(() => page.locator(".app-titlebar-title").textContent()).toBe("corvana — All Vault");
    await expect.poll(() => page.locator(".image-card").count(), { timeout: 20_000 }).toBe(1);
    expect(page.url()).not.toContain(host.token);

    // The other server, visited and fetched from the same browser, gets no cookie and no token.
    const visit = await context.newPage();
    await visit.goto(`${otherOrigin}/visit`);
    await page.evaluate(
      (url) => fetch(url, { credentials: "include" }).then(
        () => null,
        () => null,
      ),
      `${otherOrigin}/fetched`,
    );
    await visit.close();
    await page.close();
    // The browser keeps its connections to the other server open.
    other.closeAllConnections();
    await new Promise<void>((done) => other.close(() => done()));
    expect(seen.map((r) => r.url)).toEqual(expect.arrayContaining(["/visit", "/fetched"]));
    for (const request of seen) {
      expect(request.headers.cookie).toBeUndefined();
      expect(JSON.stringify(request)).not.toContain(host.token);
    }
    expect(await context.cookies()).toEqual([]);

    // No answer set a cookie; stored pictures, whose addresses carry the token, are not kept on disk.
    expect(answers.length).toBeGreaterThan(0);
    for (const answer of answers) expect(answer.headers["set-cookie"]).toBeUndefined();
    const pictures = answers.filter((a) => a.url.includes("/asset/"));
    expect(pictures.length).toBeGreaterThan(0);
    for (const picture of pictures) {
      expect(picture.headers["cache-control"]).toBe("no-store");
      expect(picture.headers["x-content-type-options"]).toBe("nosniff");
    }
  });
});
