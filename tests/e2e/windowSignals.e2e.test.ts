// SIGTERM to the window program: it closes as its close button does, and
// leaves its data folder as a clean exit does (no write-ahead log, no socket,
// the lock free for the next start).
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startWindowDriver, type WindowDriver } from "./webKitWindow";

let driver: WindowDriver;

beforeAll(async () => {
  driver = await startWindowDriver();
});

afterAll(async () => {
  await driver?.close();
});

describe("the window program and SIGTERM", () => {
  it("ends in order: no -wal, no socket, and the next start opens the library", async () => {
    const app = await driver.start();
    await expect
      .poll(() => app.run<string | null>(`() => document.querySelector(".app-titlebar-title")?.textContent ?? null`), {
        timeout: 60_000,
      })
      .toMatch(/^corvana — /);
    // Something written, so that the database has a log to checkpoint.
    await app.run(`() => window.__CORVANA_IPC__.invoke("set_app_setting", JSON.stringify({ key: "e2e_marker", value: "1" }))`);
    const data = join(driver.dataHome, "com.corvana.app");
    expect(readdirSync(data).some((name) => name.endsWith(".db-wal"))).toBe(true);

    const pid = app.programPid();
    expect(pid).toBeDefined();
    process.kill(pid!, "SIGTERM");
    expect(await app.ended(20_000)).toBe(true);
    const left = readdirSync(data).filter((name) => name.endsWith("-wal") || name.endsWith("-shm"));
    expect(left).toEqual([]);
    expect(existsSync(join(driver.dataHome, ".com.corvana.app.sock"))).toBe(false);
    // The driver's session outlives the program it drove.
    await app.quit().catch(() => undefined);

    // The lock was given up: a new start gets the library, not "already running".
    const again = await driver.start();
    await expect
      .poll(() => again.run<string | null>(`() => document.querySelector(".app-titlebar-title")?.textContent ?? null`), {
        timeout: 60_000,
      })
      .toMatch(/^corvana — /);
    expect(await again.run<string | null>(`async () => window.__CORVANA_IPC__.invoke("get_app_setting", JSON.stringify({ key: "e2e_marker" }))`)).toBe("1");
    await again.quit();
  }, 180_000);
});
