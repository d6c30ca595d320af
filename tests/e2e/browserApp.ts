// One serve host and one headless Chromium per test file, and the checks the
// layout tests make in the page: hit-testing, staying inside the window and
// the contrast of text against what lies behind it.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";

import { buildDemoSeedInput } from "../../src/data/demoSeed";
import { hostIpc, repoRoot, startServeHost, type ServeHost } from "./serveHost";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const screenshotDir = join(repoRoot, "test-results/e2e");

export interface Size {
  width: number;
  height: number;
}

export const WINDOW_SIZES: Record<string, Size> = {
  minimum: { width: 800, height: 600 },
  laptop: { width: 1280, height: 800 },
  desktop: { width: 1920, height: 1080 },
};

export interface BrowserApp {
  host: ServeHost;
  context: BrowserContext;
  /** Calls a command straight on the host; throws on a failed result. */
  ipc<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** A new page of the application at that window size, with the frame drawn. */
  open(size: Size, options?: { localStorage?: Record<string, string> }): Promise<Page>;
  close(): Promise<void>;
}

/** The host's environment when the machine has no keyring: no session bus to find one on. */
export const NO_KEYRING_ENV = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/corvana-e2e-bus" };

export async function startBrowserApp(
  options: { env?: Record<string, string>; keyring?: boolean } = {},
): Promise<BrowserApp> {
  const host = await startServeHost(options);
  const profile = mkdtempSync(join(tmpdir(), "corvana-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: WINDOW_SIZES.minimum,
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
  const ipc = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => hostIpc<T>(host, command, args);
  mkdirSync(screenshotDir, { recursive: true });
  return {
    host,
    context,
    ipc,
    async open(size, options = {}) {
      const page = await context.newPage();
      await page.setViewportSize(size);
      const stored = options.localStorage ?? {};
      if (Object.keys(stored).length > 0) {
        await page.addInitScript((entries: Record<string, string>) => {
          if (sessionStorage.getItem("e2e-seeded") === "1") return;
          sessionStorage.setItem("e2e-seeded", "1");
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        }, stored);
      }
      await page.goto(host.url);
      await page.locator(".app-titlebar-title").waitFor();
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      await host.stop();
    },
  };
}

/** A library past onboarding, in English, holding the demo card and its tags. */
export async function seedLibrary(app: BrowserApp): Promise<void> {
  await app.ipc("seed_demo_image", { input: buildDemoSeedInput() });
  await app.ipc("set_app_setting", { key: "app_language", value: "en" });
  await app.ipc("set_app_setting", { key: "has_completed_onboarding", value: "true" });
}

export interface PlacementProblem {
  what: string;
  problem: string;
}

const CONTROLS =
  'button, input:not([type="hidden"]), textarea, select, a[href], [role="button"], [role="switch"], [role="tab"], [role="radio"], [role="option"]';

/** A page of the app for the test body, closed whatever happens, so no stream stays open on the host. */
export async function withPage(
  app: BrowserApp,
  size: Size,
  localStorage: Record<string, string>,
  body: (page: Page) => Promise<void>,
): Promise<void> {
  const page = await app.open(size, { localStorage });
  try {
    await body(page);
  } finally {
    await page.close();
  }
}

/**
 * Every control at or below `root` that is shown (not hidden, not see-through, not
 * inert) and cannot be clicked where it is drawn, each after being scrolled
 * into view within its own scroll container; at most `limit` controls per root.
 */
/** Waits until every finite animation and transition of the page has ended. */
async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

/**
 * Controls below `root` that lie outside the window or under something else.
 * Measured once everything has stopped moving; what is found is measured again
 * a moment later, so that a control covered only while a busy machine is still
 * drawing the previous step does not count as a layout fault.
 */
export async function controlProblems(page: Page, root: string, limit = 60): Promise<PlacementProblem[]> {
  await settled(page);
  const first = await measureControls(page, root, limit);
  if (first.length === 0) return first;
  await page.waitForTimeout(500);
  await settled(page);
  return measureControls(page, root, limit);
}

function measureControls(page: Page, root: string, limit: number): Promise<PlacementProblem[]> {
  return page.evaluate(
    ({ root, limit, selector }) => {
      const problems: Array<{ what: string; problem: string }> = [];
      const describe = (node: Element) => {
        const label =
          node.getAttribute("aria-label") ??
          node.getAttribute("title") ??
          node.getAttribute("placeholder") ??
          (node.textContent ?? "").trim().slice(0, 30);
        const cls = typeof node.className === "string" && node.className ? "." + node.className.trim().split(/\s+/)[0] : "";
        return `${node.tagName.toLowerCase()}${cls} "${label}"`;
      };
      const shown = (node: Element) => {
        if (node.closest("[aria-hidden='true'], [inert]")) return false;
        for (let at: Element | null = node; at; at = at.parentElement) {
          const style = getComputedStyle(at);
          if (style.display === "none" || style.visibility === "hidden" || Number(style.opacity) === 0) return false;
        }
        const rect = node.getBoundingClientRect();
        return rect.width > 0 && rect.height > 0;
      };
      for (const container of document.querySelectorAll(root)) {
        const own = container.matches(selector) ? [container] : [];
        const controls = [...own, ...container.querySelectorAll(selector)].filter(shown).slice(0, limit);
        for (const control of controls) {
          control.scrollIntoView({ block: "nearest", inline: "nearest" });
          const rect = control.getBoundingClientRect();
          const inside =
            rect.left >= -0.5 &&
            rect.top >= -0.5 &&
            rect.right <= window.innerWidth + 0.5 &&
            rect.bottom <= window.innerHeight + 0.5;
          if (!inside) {
            problems.push({
              what: describe(control),
              problem: `lies outside the ${window.innerWidth}×${window.innerHeight} window at ${Math.round(rect.left)},${Math.round(rect.top)} ${Math.round(rect.width)}×${Math.round(rect.height)}`,
            });
            continue;
          }
          const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
          if (hit === control || (hit !== null && control.contains(hit))) continue;
          problems.push({ what: describe(control), problem: `is covered by ${hit ? describe(hit) : "nothing"}` });
        }
      }
      return problems;
    },
    { root, limit, selector: CONTROLS },
  );
}

/**
 * The contrast ratio of the element's text against what is drawn behind it:
 * the background colours of its ancestors composited from the first opaque
 * one, the text colour laid over that with the elements' opacity.
 */
export async function textContrast(locator: Locator): Promise<number> {
  return locator.evaluate(contrastInPage);
}

/** Every visible text of the page below `root` whose contrast is under `minimum`. */
export async function lowContrastTexts(
  page: Page,
  root: string,
  minimum = 4.5,
): Promise<Array<{ text: string; ratio: number; where: string }>> {
  return page.evaluate(
    ({ root, minimum, fn }) => {
      // eslint-disable-next-line no-new-func
      const contrast = new Function(`return (${fn})`)() as (element: Element) => number;
      const found: Array<{ text: string; ratio: number; where: string }> = [];
      const seen = new Set<Element>();
      for (const container of document.querySelectorAll(root)) {
        const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = (node.textContent ?? "").trim();
          const element = node.parentElement;
          if (text === "" || !element || seen.has(element)) continue;
          seen.add(element);
          const rect = element.getBoundingClientRect();
          if (rect.width === 0 || rect.height === 0) continue;
          if (element.closest("[aria-hidden='true'], [inert], :disabled, [aria-disabled='true']")) continue;
          const style = getComputedStyle(element);
          if (style.visibility === "hidden") continue;
          // Drawn only on hover: judged when shown, not while see-through.
          let seeThrough = false;
          for (let at: Element | null = element; at; at = at.parentElement) {
            if (Number(getComputedStyle(at).opacity) === 0) seeThrough = true;
          }
          if (seeThrough) continue;
          const ratio = contrast(element);
          if (ratio < minimum) {
            const where = element.className && typeof element.className === "string" ? element.className : element.tagName;
            found.push({ text: text.slice(0, 40), ratio: Math.round(ratio * 100) / 100, where });
          }
        }
      }
      return found;
    },
    { root, minimum, fn: contrastInPage.toString() },
  );
}

function contrastInPage(element: Element): number {
  type Rgba = [number, number, number, number];
  const parse = (value: string): Rgba => {
    const m = value.match(/rgba?\(([^)]+)\)/);
    if (!m) {
      const srgb = value.match(/color\(srgb ([^)]+)\)/);
      if (!srgb) return [0, 0, 0, 0];
      const parts = srgb[1].replace("/", " ").split(/\s+/).filter(Boolean).map(Number);
      return [parts[0] * 255, parts[1] * 255, parts[2] * 255, parts[3] ?? 1];
    }
    const parts = m[1].replace("/", ",").split(/[\s,]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  };
  const over = (top: Rgba, bottom: Rgba): Rgba => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const mix = (i: number) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
    return [mix(0), mix(1), mix(2), a];
  };
  const luminance = ([r, g, b]: Rgba) => {
    const channel = (c: number) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  // Backgrounds from the element outwards, up to the first opaque one.
  const layers: Rgba[] = [];
  let opacity = 1;
  for (let node: Element | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    opacity *= Number(style.opacity);
    const bg = parse(style.backgroundColor);
    if (bg[3] > 0) {
      layers.push(bg);
      if (bg[3] >= 1) break;
    }
  }
  let background: Rgba = [255, 255, 255, 1];
  for (let i = layers.length - 1; i >= 0; i--) background = over(layers[i], background);
  const color = parse(getComputedStyle(element).color);
  const text = over([color[0], color[1], color[2], color[3] * opacity], background);
  const l1 = luminance(text);
  const l2 = luminance(background);
  return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
}
