// The background translation after a failed call: the server that failed
// hears nothing for a minute, whatever wakes the queue meanwhile (here new
// tags from an analysis), and the tags of the failed batch rest their five
// minutes while newer ones go. Chromium against the serve host; the model
// server is a loopback stand-in whose translation model fails.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { LoopbackServer } from "../../src/testing/loopbackServer";
import { startFakeOllama } from "./fakeOllama";
import { png } from "./png";
import { seedLibrary, startBrowserApp, withPage, WINDOW_SIZES, type BrowserApp } from "./browserApp";

const TRANSLATION_MODEL = "qwen2.5:3b";

let app: BrowserApp;
let ollama: LoopbackServer;

beforeAll(async () => {
  ollama = await startFakeOllama(0, { failModels: [TRANSLATION_MODEL] });
  app = await startBrowserApp();
  await seedLibrary(app);
  for (const [key, value] of Object.entries({
    app_language: "ko",
    enable_local_translation: "true",
    translation_provider: "ollama",
    ollama_translation_model: TRANSLATION_MODEL,
    ollama_base_url: ollama.origin,
    auto_decompose: "true",
    vision_provider: "ollama",
    ollama_model: "llava:7b",
  })) {
    await app.ipc("set_app_setting", { key, value });
  }
});

afterAll(async () => {
  await app?.close();
  await ollama?.close();
});

const translationCalls = () =>
  ollama.requests.filter(
    (r) => r.path === "/v1/responses" && r.method === "POST" && r.body.includes(`"model":"${TRANSLATION_MODEL}"`),
  );
/** The tags a translation call asked for: the numbered lines of its prompt. */
const tagsOf = (body: string) => [...body.matchAll(/\\n\d+\. ([^\\"]+)/g)].map((m) => m[1]!);
const analysisCalls = () =>
  ollama.requests.filter((r) => r.path === "/v1/responses" && r.method === "POST" && r.body.includes('"model":"llava:7b"'));

describe("background translation after a failed call", () => {
  it("calls the server again only after its minute, and not with the tags that rest", async () => {
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      // One batch: the AI SDK's own two retries of the failed call come with it.
      await expect.poll(() => translationCalls().length, { timeout: 60_000 }).toBe(3);
      const failedAt = Date.now();
      const failedTags = tagsOf(translationCalls()[0]!.body);
      expect(failedTags.length).toBeGreaterThan(0);
      expect(translationCalls().map((call) => tagsOf(call.body))).toEqual([failedTags, failedTags, failedTags]);

      // New tags wake the queue: a picture dropped on the page and analysed.
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], "sunset.png", { type: "image/png" }));
        const at = { clientX: 500, clientY: 300, bubbles: true, cancelable: true, dataTransfer: transfer };
        for (const type of ["dragenter", "dragover", "drop"]) document.body.dispatchEvent(new DragEvent(type, at));
      }, [...png(320, 240, [200, 120, 40])]);
      await expect.poll(() => analysisCalls().length, { timeout: 30_000 }).toBe(1);

      // Nothing reaches the server before the minute is over.
      while (Date.now() - failedAt < 55_000) {
        expect(translationCalls()).toHaveLength(3);
        await page.waitForTimeout(1_000);
      }
      await expect.poll(() => translationCalls().length, { timeout: 30_000 }).toBeGreaterThan(3);
      expect(Date.now() - failedAt).toBeGreaterThanOrEqual(58_000);
      // The new tags go; the failed batch's tags rest their five minutes.
      const next = tagsOf(translationCalls()[3]!.body);
      expect(next.length).toBeGreaterThan(0);
      expect(next.filter((tag) => failedTags.includes(tag))).toEqual([]);
    });
  }, 180_000);
});
