// Two imports whose pictures are analysed automatically by a stand-in model:
// one progress card whose count only moves forward and ends at the whole of
// both imports, lying over no card; the repeated "Decompose complete" shown
// once with its count.
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LoopbackServer } from "../../src/testing/loopbackServer";
import { startFakeOllama } from "./fakeOllama";
import { png } from "./png";
import { screenshotDir, seedLibrary, startBrowserApp, withPage, type BrowserApp } from "./browserApp";

const PER_IMPORT = 6;

let app: BrowserApp;
let ollama: LoopbackServer;

beforeAll(async () => {
  ollama = await startFakeOllama(400);
  app = await startBrowserApp();
  await seedLibrary(app);
  for (const [key, value] of [
    ["auto_decompose", "true"],
    ["vision_provider", "ollama"],
    ["ollama_base_url", ollama.origin],
    ["ollama_model", "llava:7b"],
  ]) {
    await app.ipc("set_app_setting", { key, value });
  }
});

afterAll(async () => {
  await app?.close();
  await ollama?.close();
});

describe("analysis progress", () => {
  it("counts two imports as one batch whose count agrees from start to end", { timeout: 180_000 }, async () => {
    await withPage(app, { width: 800, height: 600 }, { promptDockMode: "right", promptDockOpen: "true" }, async (page) => {
      const seen: string[] = [];
      let cardProblems: string[] = [];
      // Every text the card shows, and whether it lies over a vault card, read in the page as it changes.
      await page.exposeFunction("reportCard", (text: string, overCard: boolean) => {
        seen.push(text);
        if (overCard) cardProblems = [...cardProblems, text];
      });
      await page.evaluate(() => {
        const report = (window as unknown as { reportCard: (t: string, o: boolean) => void }).reportCard;
        let last = "";
        const check = () => {
          const card = document.querySelector(".background-task-card__text");
          const text = card?.textContent ?? "";
          if (text === "" || text === last) return;
          last = text;
          // Measured once the frame with the new card has been laid out (the
          // strip it takes is published as it is drawn).
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const panelNode = document.querySelector(".background-tasks-panel");
              if (!panelNode) return report(text, false);
              const panel = panelNode.getBoundingClientRect();
              const main = document.querySelector(".app-main")!.getBoundingClientRect();
              // The part of each card the main area shows (it clips what it scrolls).
              const over = [...document.querySelectorAll(".image-card")].some((node) => {
                const r = node.getBoundingClientRect();
                const top = Math.max(r.top, main.top);
                const bottom = Math.min(r.bottom, main.bottom);
                if (bottom <= top) return false;
                return r.left < panel.right && r.right > panel.left && top < panel.bottom && bottom > panel.top;
              });
              report(text, over);
            }),
          );
        };
        new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true });
      });

      // Two imports, each a drop of several pictures on the page.
      for (const stem of ["first", "second"]) {
        const files = Array.from({ length: PER_IMPORT }, (_, i) => ({
          name: `${stem}${i}.png`,
          bytes: [...png(320 + i * 20, 240, [i * 30, 80, 160])],
        }));
        await page.evaluate((list) => {
          const transfer = new DataTransfer();
          for (const file of list) transfer.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: "image/png" }));
          const at = { clientX: 500, clientY: 300, bubbles: true, cancelable: true, dataTransfer: transfer };
          for (const type of ["dragenter", "dragover", "drop"]) document.body.dispatchEvent(new DragEvent(type, at));
        }, files);
      }
      await page.locator(".app-main").evaluate((main) => {
        main.scrollTop = 400;
      });
      await page.locator(".background-task-card").waitFor({ timeout: 60_000 });
      await page.waitForTimeout(1500);
      await page.screenshot({ path: join(screenshotDir, "analysis-progress-800x600.png") });
      await expect.poll(() => seen.includes("Analysis complete"), { timeout: 120_000 }).toBe(true);
      // Each analysis says "Decompose complete": shown once, with how many times.
      const toasts = await page.locator(".toast", { hasText: "Decompose complete" }).allTextContents();
      expect(toasts.length).toBeLessThanOrEqual(1);
      if (toasts.length === 1) expect(toasts[0]).toMatch(/^Decompose complete( ×\d+)?$/);

      const counts = seen
        .map((text) => text.match(/\((\d+) \/ (\d+)\)/))
        .filter((m): m is RegExpMatchArray => m !== null)
        .map((m) => ({ done: Number(m[1]), total: Number(m[2]) }));
      expect(counts.length).toBeGreaterThan(0);
      for (let i = 1; i < counts.length; i++) {
        expect(counts[i]!.done, JSON.stringify(counts)).toBeGreaterThanOrEqual(counts[i - 1]!.done);
        expect(counts[i]!.total, JSON.stringify(counts)).toBeGreaterThanOrEqual(counts[i - 1]!.total);
      }
      expect(Math.max(...counts.map((c) => c.total)), JSON.stringify(counts)).toBe(2 * PER_IMPORT);
      expect(seen.filter((text) => text === "Analysis complete")).toHaveLength(1);
      expect(cardProblems).toEqual([]);
      const analysed = ollama.requests.filter((r) => r.path === "/v1/responses" && r.method === "POST").length;
      expect(analysed).toBe(2 * PER_IMPORT);
    });
  });
});
