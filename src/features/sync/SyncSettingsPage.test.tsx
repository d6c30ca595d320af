import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { I18nProvider } from "../../shared/i18n";
import { setTransport } from "../../ipc/bridge";
import { setSecureStorageStatus } from "../../ipc/secureStorageUnlockState";
import { deriveSyncKey, encryptEnvelope, standardSecret } from "./crypto";
import { startFakeGoogle, type FakeGoogle } from "./drives/testing/fakeGoogle";
import { syncRunRegistry } from "./syncRunRegistry";
import { SyncSettingsPage } from "./SyncSettingsPage";

const PROVIDER = "google_drive";
const SALT = new Uint8Array(16).fill(9);

let google: FakeGoogle;
const settings = new Map<string, string>();
const calls: string[] = [];
let refreshToken: string | null = null;
let pendingBytes = 0;

function installBackend() {
  setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, string>;
      calls.push(command);
      switch (command) {
        case "get_app_setting":
          return settings.get(args.key!) ?? null;
        case "set_app_setting":
          settings.set(args.key!, args.value!);
          return null;
        case "delete_app_setting":
          settings.delete(args.key!);
          return null;
        case "has_sync_refresh_token":
          return refreshToken !== null;
        case "get_sync_refresh_token":
          return refreshToken;
        case "get_sync_e2ee_passphrase":
          return null;
        case "get_device_info":
          return { deviceId: "laptop-0000-1111", deviceName: "Laptop", os: "Linux" };
        case "get_sync_local_summary":
          return {
            totalFileCount: 3,
            totalBytes: pendingBytes,
            pendingFileCount: pendingBytes > 0 ? 3 : 0,
            pendingBytes,
            missingFileCount: 0,
          };
        default:
          throw `no fake for ${command}`;
      }
    },
    listen: async () => () => {},
  });
}

beforeAll(async () => {
  google = await startFakeGoogle();
  for (const [name, value] of Object.entries(google.env)) vi.stubEnv(name, value);
  setSecureStorageStatus("unlocked");
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await google.close();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

function renderPage() {
  installBackend();
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <I18nProvider>
        <SyncSettingsPage />
      </I18nProvider>
    </QueryClientProvider>,
  );
}

/** A drive another device set up in standard mode and synced once. */
async function connectStandardDrive() {
  google.put("_e2ee_salt", SALT);
  const key = await deriveSyncKey(standardSecret(google.email!), SALT);
  const manifest = {
    revision: 3,
    lastSyncedAt: "2026-01-01T10:00:00.000Z",
    lastSyncedBy: { deviceId: "desk-2222-3333", deviceName: "Desk", os: "Linux" },
    stats: { thumbnailCount: 0, originalCount: 1, metadataVersion: 1, totalBytes: 100 },
  };
  google.put("sync_manifest.json.enc", await encryptEnvelope(key, new TextEncoder().encode(JSON.stringify(manifest))));
  // The token service accepts this device's stored refresh token.
  google.validAccessTokens.add("access-page");
  google.failNext((request) => request.path === "/token", { json: { access_token: "access-page", expires_in: 3600 } });
  refreshToken = "refresh-page";
  settings.set(`sync_security_mode_${PROVIDER}`, "standard");
}

describe("SyncSettingsPage", () => {
  it("says why nothing loads while the credential store is closed", async () => {
    setSecureStorageStatus("canceled");
    renderPage();
    expect(await screen.findByText("Access to your secure keys was canceled, so sync and some features are limited.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(calls).not.toContain("has_sync_refresh_token");
    cleanup();
    setSecureStorageStatus("unlocked");
  });

  it("offers to connect a drive that is not connected", async () => {
    renderPage();
    expect(await screen.findByRole("button", { name: "Connect Google Drive" })).toBeTruthy();
    expect(screen.getByText(/Everything is encrypted on this device before it is uploaded\./)).toBeTruthy();
  });

  it("unlocks a standard-mode drive by itself and shows the other device's news, the account and the storage", async () => {
    await connectStandardDrive();
    google.quota = { limit: "1000", usage: "950" };
    renderPage();
    expect(await screen.findByText(/Another device \(Desk\) has new changes\./, {}, { timeout: 5000 })).toBeTruthy();
    expect(await screen.findByText("Connected as Person@Example.com", {}, { timeout: 5000 })).toBeTruthy();
    expect(await screen.findByText("50 byte free", {}, { timeout: 5000 })).toBeTruthy();
    expect(screen.getByText("Desk (desk-222)")).toBeTruthy();
    expect(screen.getByText("Laptop")).toBeTruthy();
    expect(screen.getByRole("meter").firstElementChild!.className).toContain("sync-bar__fill--danger");
    expect(screen.getByRole("button", { name: "Get latest & sync" })).toBeTruthy();
  });

  it("checks the space before a sync and will not start one that cannot fit", async () => {
    settings.set(`sync_manifest_seen_${PROVIDER}`, "3");
    google.quota = { limit: "1000", usage: "990" };
    pendingBytes = 500;
    renderPage();
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Sync now" }, { timeout: 5000 }));
    expect(await screen.findByText("Not enough free space on Google Drive")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start sync" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy();
    expect(syncRunRegistry.isActive(PROVIDER)).toBe(false);
  });

  it("starts the forced upload only for the exact word in capitals", async () => {
    renderPage();
    const user = userEvent.setup();
    await user.click(await screen.findByText("Troubleshooting and advanced recovery", {}, { timeout: 5000 }));
    await user.click(screen.getByRole("button", { name: "Overwrite with this device's data" }));
    const dialog = screen.getByRole("dialog");
    const field = within(dialog).getByLabelText("Type OVERWRITE to confirm.");
    await user.type(field, "overwrite");
    await user.click(within(dialog).getByRole("button", { name: "Overwrite" }));
    expect(within(dialog).getByText("That doesn't match OVERWRITE. Type it exactly, in capitals.")).toBeTruthy();
    expect(calls).not.toContain("list_sync_records");

    await user.clear(field);
    await user.type(field, "  OVERWRITE ");
    const seenActive: boolean[] = [];
    const unsubscribe = syncRunRegistry.subscribe(() => seenActive.push(syncRunRegistry.isActive(PROVIDER)));
    await user.click(within(dialog).getByRole("button", { name: "Overwrite" }));
    await waitFor(() => expect(seenActive).toContain(true));
    unsubscribe();
    await syncRunRegistry.abortAndWait(PROVIDER);
  });
});
