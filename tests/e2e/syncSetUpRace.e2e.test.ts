// Two devices set up the same empty drive at the same moment, each with a
// passphrase of its own: one backup stands, the other device is refused in
// plain words and shown the unlock form, with nothing of its own kept, and
// the drive holds one key's objects only. Each device is a browser host of
// its own with its own keyring; Google's addresses are answered by the
// loopback stand-in.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startFakeGoogle, type FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { routeGoogleToStandIn } from "./googleRoute";
import { seedLibrary, startBrowserApp, WINDOW_SIZES, type BrowserApp } from "./browserApp";

let google: FakeGoogle;
const apps: BrowserApp[] = [];

/** Signs the page in to the stand-in and leaves it at the set-up form with a passphrase typed. */
async function readyToSetUp(page: Page, passphrase: string) {
  await page.locator(".sidebar-row", { hasText: "Settings" }).first().click();
  await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: "Sync" }).click();
  const section = page.locator(".sync-settings__card").first();
  await section.getByLabel("Client ID").fill("test-client");
  await section.getByLabel("Client secret").fill("test-secret");
  await section.getByRole("button", { name: "Connect Google Drive" }).click();
  await section.getByText("Set up your first backup").waitFor({ timeout: 30_000 });
  await section.getByRole("radio", { name: /End-to-end encryption/ }).check();
  await section.getByLabel("E2EE passphrase").fill(passphrase);
  return section;
}

beforeAll(async () => {
  google = await startFakeGoogle();
  google.quota = { limit: String(1e9), usage: "0" };
  for (let i = 0; i < 2; i += 1) {
    const app = await startBrowserApp({ keyring: true });
    apps.push(app);
    await seedLibrary(app);
    await routeGoogleToStandIn(app.context, google, app.host.origin);
  }
});

afterAll(async () => {
  await Promise.all(apps.map((app) => app.close()));
  await google?.close();
});

describe("two devices setting up one drive at once", () => {
  it("keeps one backup and leads the other device to unlock it", async () => {
    const pages = await Promise.all(apps.map((app) => app.open(WINDOW_SIZES.laptop)));
    try {
      const sections = await Promise.all([readyToSetUp(pages[0]!, "first passphrase"), readyToSetUp(pages[1]!, "second passphrase")]);
      // Both press "Set up and continue" in the same moment.
      await Promise.all(sections.map((section) => section.getByRole("button", { name: "Set up and continue" }).click()));

      const outcome = async (i: number) => {
        const refusal = sections[i]!.getByText("Another device has just set up a backup on this drive");
        const firstSync = pages[i]!.getByRole("dialog").getByText("First sync");
        await expect.poll(async () => (await refusal.isVisible()) || (await firstSync.isVisible()), { timeout: 30_000 }).toBe(true);
        return (await refusal.isVisible()) ? "refused" : "set up";
      };
      const outcomes = [await outcome(0), await outcome(1)];
      expect([...outcomes].sort()).toEqual(["refused", "set up"]);
      const loser = outcomes[0] === "refused" ? 0 : 1;
      const winner = 1 - loser;

      // The refused device is at the unlock form, has kept neither mode nor passphrase…
      await expect.poll(() => sections[loser]!.getByRole("button", { name: "Unlock" }).isVisible()).toBe(true);
      expect(await apps[loser]!.ipc("get_app_setting", { key: "sync_security_mode_google_drive" })).toBeNull();
      expect(await apps[loser]!.ipc("get_sync_e2ee_passphrase", { provider: "google_drive" })).toBeNull();
      // …and the drive holds the winner's proof alone (beside the salt, which both may have
      // made; every device settles on the older one).
      expect(google.names().filter((name) => name !== "_e2ee_salt")).toEqual(["sync_manifest.json.enc"]);

      // With the winner's passphrase it unlocks and syncs into the same backup.
      const phrase = winner === 0 ? "first passphrase" : "second passphrase";
      const wrong = winner === 0 ? "second passphrase" : "first passphrase";
      const unlockField = sections[loser]!.getByPlaceholder("Passphrase");
      await unlockField.fill(wrong);
      await sections[loser]!.getByRole("button", { name: "Unlock" }).click();
      await expect.poll(() => sections[loser]!.getByRole("alert").textContent()).toContain("This key cannot read the data already on the drive");
      await unlockField.fill(phrase);
      await sections[loser]!.getByRole("button", { name: "Unlock" }).click();
      await sections[loser]!.getByRole("button", { name: "Sync now" }).waitFor({ timeout: 30_000 });
    } finally {
      await Promise.all(pages.map((page) => page.close()));
    }
  });
});
