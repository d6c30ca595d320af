import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { I18nProvider } from "../../shared/i18n";
import { setTransport } from "../../ipc/bridge";
import { setSecureStorageStatus } from "../../ipc/secureStorageUnlockState";
import { startFakeGoogle, type FakeGoogle } from "./drives/testing/fakeGoogle";
import { SyncSettingsPage } from "./SyncSettingsPage";
import { decryptEnvelope, deriveSyncKey } from "./crypto";

const PROVIDER = "google_drive";
let google: FakeGoogle;
const settings = new Map<string, string>();
const secrets = new Map<string, string>();

beforeAll(async () => {
  google = await startFakeGoogle();
  for (const [name, value] of Object.entries(google.env)) vi.stubEnv(name, value);
  google.validAccessTokens.add("access-setup");
  google.failNext((request) => request.path === "/token", { json: { access_token: "access-setup", expires_in: 3600 } });
  setSecureStorageStatus("unlocked");
  setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, string>;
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
          return true;
        case "get_sync_refresh_token":
          return "refresh-setup";
        case "get_sync_e2ee_passphrase":
          return secrets.get(args.provider!) ?? null;
        case "set_sync_e2ee_passphrase":
          secrets.set(args.provider!, args.passphrase!);
          return null;
        case "get_device_info":
          return { deviceId: "laptop", deviceName: "Laptop", os: "Linux" };
        case "get_sync_local_summary":
          return { totalFileCount: 0, totalBytes: 0, pendingFileCount: 0, pendingBytes: 0, missingFileCount: 0 };
        default:
          throw `no fake for ${command}`;
      }
    },
    listen: async () => () => {},
  });
});

afterAll(async () => {
  cleanup();
  setTransport(null);
  vi.unstubAllEnvs();
  await google.close();
});

describe("setting up the first backup", () => {
  it("needs a passphrase for end-to-end mode, keeps it only in the credential store and opens the first sync", async () => {
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <I18nProvider>
          <SyncSettingsPage />
        </I18nProvider>
      </QueryClientProvider>,
    );
    const user = userEvent.setup();
    expect(await screen.findByText("Set up your first backup", {}, { timeout: 5000 })).toBeTruthy();
    await user.click(screen.getByRole("radio", { name: /End-to-end encryption/ }));
    await user.click(screen.getByRole("button", { name: "Set up and continue" }));
    expect(settings.has(`sync_security_mode_${PROVIDER}`)).toBe(false);
    expect(secrets.size).toBe(0);

    const field = screen.getByLabelText("E2EE passphrase") as HTMLInputElement;
    await user.type(field, "correct horse battery");
    await user.click(screen.getByRole("button", { name: "Set up and continue" }));

    const dialog = await screen.findByRole("dialog", {}, { timeout: 10_000 });
    expect(within(dialog).getByText("First sync")).toBeTruthy();
    expect(await within(dialog).findByText("Nothing new to upload. Syncing will still check for changes from your other devices.")).toBeTruthy();
    expect(settings.get(`sync_security_mode_${PROVIDER}`)).toBe("e2ee");
    expect(secrets.get(PROVIDER)).toBe("correct horse battery");
    expect([...settings.values()].some((value) => value.includes("correct horse"))).toBe(false);
    // The salt and, sealed with the new key at once, the proof every later device checks its key against.
    expect(google.names()).toEqual(["_e2ee_salt", "sync_manifest.json.enc"]);
    const salt = [...google.files.values()].find((file) => file.name === "_e2ee_salt")!.bytes;
    const proof = [...google.files.values()].find((file) => file.name === "sync_manifest.json.enc")!.bytes;
    const key = await deriveSyncKey("correct horse battery", salt);
    expect(JSON.parse(new TextDecoder().decode(await decryptEnvelope(key, proof)))).toMatchObject({ revision: 0 });
  });
});
