// Connecting Google Drive from the sync settings of a build that carries no
// sign-in client of its own: the user enters the id and secret of their own
// registration in the page, signs in (the consent page, played here, agrees
// and sends the browser back to the host's loopback listener with a code) and
// completes a first sync. Google's addresses are answered by the loopback
// stand-in, so the build needs no setting to find it.
import { randomUUID } from "node:crypto";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startFakeGoogle, type FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { routeGoogleToStandIn } from "./googleRoute";
import { png } from "./png";
import { screenshotDir, seedLibrary, startBrowserApp, WINDOW_SIZES, withPage, type BrowserApp } from "./browserApp";

let app: BrowserApp;
let google: FakeGoogle;

beforeAll(async () => {
  google = await startFakeGoogle();
  google.quota = { limit: String(1e9), usage: "0" };
  app = await startBrowserApp({ keyring: true });
  await seedLibrary(app);
  // One picture of the user's own: the demo card stays on its device.
  const query = new URLSearchParams({ name: "own.png", importId: randomUUID() });
  const imported = await fetch(`${app.host.origin}/import?${query.toString()}`, {
    method: "POST",
    headers: { "Content-Type": "application/octet-stream", Authorization: `Bearer ${app.host.token}` },
    body: new Uint8Array(png(120, 80, [200, 120, 40])),
  });
  expect(imported.status).toBe(200);
  await routeGoogleToStandIn(app.context, google, app.host.origin);
});

afterAll(async () => {
  await app?.close();
  await google?.close();
});

describe("connecting sync with the user's own sign-in client", () => {
  it("takes the client id and secret in the page, signs in and completes a first sync", async () => {
    await withPage(app, WINDOW_SIZES.laptop, {}, async (page) => {
      await page.locator(".sidebar-row", { hasText: "Settings" }).first().click();
      await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: "Sync" }).click();
      const section = page.locator(".sync-settings__card").first();

      const idField = section.getByLabel("Client ID");
      await idField.waitFor({ timeout: 15_000 }).catch(() => {
        throw new Error(
          "The sync page offers no client id field: dist/ was built with a Google sign-in client (VITE_GOOGLE_OAUTH_CLIENT_ID); build it without one for this test.",
        );
      });
      // One line says where to get one; nothing names a build setting.
      await expect.poll(() => section.textContent()).toContain("Google Cloud console");
      expect(await page.locator("body").textContent()).not.toMatch(/VITE_|environment variable|build variable/i);
      await page.screenshot({ path: join(screenshotDir, "sync-own-client.png") });

      // An empty id is refused with a plain message; nothing is opened.
      await section.getByRole("button", { name: "Connect Google Drive" }).click();
      await expect.poll(() => section.getByRole("alert").textContent()).toBe("Enter the client ID first.");

      await idField.fill("test-client");
      await section.getByLabel("Client secret").fill("test-secret");
      await section.getByRole("button", { name: "Connect Google Drive" }).click();

      // A new drive: the first backup's protection, then the first sync.
      await section.getByRole("button", { name: "Set up and continue" }).click({ timeout: 30_000 });
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Start sync" }).click({ timeout: 30_000 });
      await expect
        .poll(() => dialog.textContent(), { timeout: 60_000 })
        .toMatch(/Sync finished: [1-9]\d* uploaded, 0 downloaded/);
      await page.screenshot({ path: join(screenshotDir, "sync-first-sync-done.png") });
    });

    // The drive holds the library, signed in as the user's client.
    expect(google.names().some((name) => name.startsWith("metadata/"))).toBe(true);
    expect(google.names().some((name) => name.startsWith("images/"))).toBe(true);
    const authorizations = google.server.requests.filter((request) => request.path === "/token");
    expect(authorizations.length).toBeGreaterThan(0);
    for (const request of authorizations) {
      const form = new URLSearchParams(request.body);
      expect([form.get("client_id"), form.get("client_secret")]).toEqual(["test-client", "test-secret"]);
    }
    // The id is a setting; the secret is only in the credential store.
    expect(await app.ipc("get_app_setting", { key: "sync_oauth_client_id_google_drive" })).toBe("test-client");
    expect(await app.ipc("get_sync_oauth_client_secret", { provider: "google_drive" })).toBe("test-secret");
  });
});
