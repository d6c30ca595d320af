import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { IpcEventHandler } from "../../../ipc/bridge";
import { startFakeGoogle, type FakeGoogle } from "../drives/testing/fakeGoogle";

// Each "device" is a fresh page (modules loaded anew, so nothing stays in
// memory) over its own back end: settings and credential store.
interface Device {
  settings: Map<string, string>;
  secrets: Map<string, string>;
  calls: string[];
  listeners: Map<string, IpcEventHandler>;
  /** What the browser sends back after consent; default: the fake's code and the sent state. */
  callback: (granted: { code: string; state: string }) => Record<string, unknown> | null;
  session: typeof import("./index");
  crypto: typeof import("../crypto");
  registry: typeof import("../syncRunRegistry");
}

let google: FakeGoogle;
const PROVIDER = "google_drive";

beforeAll(async () => {
  google = await startFakeGoogle();
  for (const [key, value] of Object.entries(google.env)) vi.stubEnv(key, value);
});
afterAll(async () => {
  vi.unstubAllEnvs();
  await google.close();
});
afterEach(() => {
  vi.useRealTimers();
  google.files.clear();
  google.email = "Person@Example.com";
});

async function openDevice(id = "device-a"): Promise<Device> {
  vi.resetModules();
  const bridge = await import("../../../ipc/bridge");
  const device = {
    settings: new Map<string, string>(),
    secrets: new Map<string, string>(),
    calls: [] as string[],
    listeners: new Map<string, IpcEventHandler>(),
    callback: (granted: { code: string; state: string }) => ({ ...granted, error: null, timedOut: false }),
  } as unknown as Device;
  const secretKey = (kind: string, args: { provider: string }) => `${kind}:${args.provider}`;
  bridge.setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, string> & { provider: string };
      device.calls.push(command);
      switch (command) {
        case "get_app_setting":
          return device.settings.get(args.key) ?? null;
        case "set_app_setting":
          device.settings.set(args.key, args.value);
          return null;
        case "delete_app_setting":
          device.settings.delete(args.key);
          return null;
        case "set_sync_refresh_token":
          device.secrets.set(secretKey("refresh", args), args.refreshToken);
          return null;
        case "get_sync_refresh_token":
          return device.secrets.get(secretKey("refresh", args)) ?? null;
        case "has_sync_refresh_token":
          return device.secrets.has(secretKey("refresh", args));
        case "delete_sync_refresh_token":
          device.secrets.delete(secretKey("refresh", args));
          return null;
        case "set_sync_e2ee_passphrase":
          device.secrets.set(secretKey("passphrase", args), args.passphrase);
          return null;
        case "get_sync_e2ee_passphrase":
          return device.secrets.get(secretKey("passphrase", args)) ?? null;
        case "delete_sync_e2ee_passphrase":
          device.secrets.delete(secretKey("passphrase", args));
          return null;
        case "set_sync_oauth_client_secret":
          device.secrets.set(secretKey("client-secret", args), args.clientSecret);
          return null;
        case "get_sync_oauth_client_secret":
          return device.secrets.get(secretKey("client-secret", args)) ?? null;
        case "delete_sync_oauth_client_secret":
          device.secrets.delete(secretKey("client-secret", args));
          return null;
        case "delete_sync_records_for_provider":
          return 0;
        case "get_device_info":
          return { deviceId: id, deviceName: id, os: "Linux" };
        case "start_oauth_loopback":
          return 43123;
        case "plugin:opener|open_url": {
          const url = new URL(args.url);
          expect(url.origin + url.pathname).toBe(google.config.authorizeEndpoint);
          expect(url.searchParams.get("redirect_uri")).toBe("http://127.0.0.1:43123");
          const payload = device.callback(google.authorize(args.url));
          const handler = device.listeners.get(`oauth-callback-${PROVIDER}`);
          if (payload && handler) setTimeout(() => handler({ event: `oauth-callback-${PROVIDER}`, payload }), 0);
          return null;
        }
        default:
          throw `unexpected command ${command}`;
      }
    },
    listen: async (event, handler) => {
      device.listeners.set(event, handler);
      return () => device.listeners.delete(event);
    },
  });
  device.session = await import("./index");
  device.crypto = await import("../crypto");
  device.registry = await import("../syncRunRegistry");
  return device;
}

/** Puts an object on the drive that only the device's current key can read. */
async function pushBundle(device: Device, deviceId = "device-a") {
  const key = device.session.getSyncKey(PROVIDER)!;
  google.put(`metadata/${deviceId}.json.gz.enc`, await device.crypto.encryptEnvelope(key, new Uint8Array([1, 2, 3])));
  google.put(`images/i1/i1.png`, await device.crypto.encryptEnvelope(key, new Uint8Array([4])));
}

describe("connecting", () => {
  it("signs in with PKCE, keeps the refresh token in the credential store and finds a new drive", async () => {
    const device = await openDevice();
    google.put("_e2ee_salt", new Uint8Array(16));
    device.settings.set(`sync_security_mode_${PROVIDER}`, "standard");
    expect(await device.session.connectProvider(PROVIDER)).toEqual({ kind: "new-backup" });
    expect(device.secrets.get(`refresh:${PROVIDER}`)).toMatch(/^refresh-/);
    expect(device.settings.has(`sync_security_mode_${PROVIDER}`)).toBe(false);
    expect(device.listeners.size).toBe(0);
    const authorize = google.server.requests.filter((r) => r.path === "/token").at(-1)!;
    const form = new URLSearchParams(authorize.body);
    expect(form.get("code_verifier")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    // Nothing secret went into the settings.
    expect([...device.settings.values()].join()).not.toMatch(/refresh-|access-/);
  });

  it.each([
    ["a mismatched state", (g: { code: string }) => ({ code: g.code, state: "other", timedOut: false }), "Sign-in callback was missing a code or had a mismatched state."],
    ["no code", (g: { state: string }) => ({ state: g.state, timedOut: false }), "Sign-in callback was missing a code or had a mismatched state."],
    ["a refusal", () => ({ error: "access_denied", timedOut: false }), "The provider denied the request: access_denied"],
    ["the listener's time-out", () => ({ timedOut: true }), "Sign-in timed out — please try connecting again."],
  ])("fails on %s and stores nothing", async (_label, callback, message) => {
    const device = await openDevice();
    device.callback = callback as Device["callback"];
    await expect(device.session.connectProvider(PROVIDER)).rejects.toThrow(message);
    expect(device.secrets.size).toBe(0);
    expect(device.listeners.size).toBe(0);
  });

  describe("in a build without a sign-in client of its own", () => {
    beforeAll(() => {
      vi.stubEnv("VITE_GOOGLE_OAUTH_CLIENT_ID", "");
      vi.stubEnv("VITE_GOOGLE_OAUTH_CLIENT_SECRET", "");
    });
    afterAll(() => {
      vi.stubEnv("VITE_GOOGLE_OAUTH_CLIENT_ID", google.env.VITE_GOOGLE_OAUTH_CLIENT_ID!);
      vi.stubEnv("VITE_GOOGLE_OAUTH_CLIENT_SECRET", google.env.VITE_GOOGLE_OAUTH_CLIENT_SECRET!);
    });

    it("signs in and refreshes as the client the user entered: id as a setting, secret in the credential store", async () => {
      const device = await openDevice();
      expect(device.session.needsOwnClient(PROVIDER)).toBe(true);
      await expect(device.session.connectProvider(PROVIDER)).rejects.toThrow(/needs an OAuth client ID/);
      expect(device.calls).not.toContain("plugin:opener|open_url");

      await device.session.saveOwnClient(PROVIDER, "  test-client ", "test-secret");
      expect(device.settings.get(`sync_oauth_client_id_${PROVIDER}`)).toBe("test-client");
      expect(device.secrets.get(`client-secret:${PROVIDER}`)).toBe("test-secret");
      expect([...device.settings.values()].join()).not.toContain("test-secret");
      expect(await device.session.readOwnClient(PROVIDER)).toEqual({ clientId: "test-client", hasSecret: true });
      // A blank secret keeps the stored one.
      await device.session.saveOwnClient(PROVIDER, "test-client", "");
      expect(device.secrets.get(`client-secret:${PROVIDER}`)).toBe("test-secret");

      expect(await device.session.connectProvider(PROVIDER)).toEqual({ kind: "new-backup" });
      expect(device.secrets.get(`refresh:${PROVIDER}`)).toMatch(/^refresh-/);

      // A fresh page reads the client again before it refreshes.
      const again = await openDevice();
      for (const [key, value] of device.settings) again.settings.set(key, value);
      for (const [key, value] of device.secrets) again.secrets.set(key, value);
      const refreshes = google.tokenCalls("refresh_token");
      expect(await again.session.getAccessToken(PROVIDER)).toMatch(/^access-/);
      expect(google.tokenCalls("refresh_token")).toBe(refreshes + 1);
    });

    it.each([
      ["", "missing"],
      ["   ", "missing"],
      ["123 abc.apps.googleusercontent.com", "spaces"],
      ["123-abc.apps.googleusercontent.com", null],
    ])("judges the client id %j as %s", async (id, problem) => {
      const device = await openDevice();
      expect(device.session.ownClientIdProblem(id)).toBe(problem);
      if (problem !== null) {
        await expect(device.session.saveOwnClient(PROVIDER, id, "s")).rejects.toThrow();
        expect(device.secrets.size + device.settings.size).toBe(0);
      }
    });
  });

  it("gives up after its own wait when no callback ever comes", async () => {
    const device = await openDevice();
    device.callback = () => null;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const outcome = device.session.connectProvider(PROVIDER).catch((e: unknown) => e);
    await vi.waitFor(() => expect(device.calls).toContain("plugin:opener|open_url"));
    await vi.advanceTimersByTimeAsync(device.session.SIGN_IN_WAIT_MS);
    expect(await outcome).toMatchObject({ name: "SignInTimeoutError" });
    expect(device.listeners.size).toBe(0);
  });

  it("reports an unreachable token service as a network failure", async () => {
    const device = await openDevice();
    google.failNext((r) => r.path === "/token", { drop: true });
    const error = await device.session.connectProvider(PROVIDER).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "SignInNetworkError" });
    expect((error as Error).message).toMatch(/^Could not reach the sign-in service: POST \/token: /);
    expect(device.secrets.size).toBe(0);
  });
});

describe("set-up, restore and unlocking", () => {
  it("restores a standard-mode drive on a second device without asking", async () => {
    const first = await openDevice("device-a");
    await first.session.connectProvider(PROVIDER);
    await first.session.setUpBackup(PROVIDER, "standard");
    await pushBundle(first);

    const second = await openDevice("device-b");
    // The provider reports the same account with other capitals and blanks.
    google.email = "  person@EXAMPLE.com ";
    expect(await second.session.connectProvider(PROVIDER)).toEqual({ kind: "restore", imageCount: 1, unlocked: true });
    expect(second.settings.get(`sync_security_mode_${PROVIDER}`)).toBe("standard");
    expect(second.secrets.has(`passphrase:${PROVIDER}`)).toBe(false);
  });

  it("asks for the passphrase of an end-to-end drive, refuses a wrong one and keeps the right one", async () => {
    const first = await openDevice("device-a");
    await first.session.connectProvider(PROVIDER);
    await first.session.setUpBackup(PROVIDER, "e2ee", "  my passphrase ");
    expect(first.secrets.get(`passphrase:${PROVIDER}`)).toBe("  my passphrase ");
    await pushBundle(first);

    const second = await openDevice("device-b");
    expect(await second.session.connectProvider(PROVIDER)).toEqual({ kind: "restore", imageCount: 1, unlocked: false });
    const before = new Map(second.secrets);
    await expect(second.session.unlockSync(PROVIDER, "my passphrase")).rejects.toMatchObject({ name: "WrongKeyError" });
    expect(second.secrets).toEqual(before);
    expect(second.settings.has(`sync_security_mode_${PROVIDER}`)).toBe(false);
    expect(second.session.isSyncUnlocked(PROVIDER)).toBe(false);

    expect(await second.session.unlockSync(PROVIDER, "  my passphrase ")).toEqual({ mode: "e2ee" });
    expect(second.secrets.get(`passphrase:${PROVIDER}`)).toBe("  my passphrase ");
    expect(second.settings.get(`sync_security_mode_${PROVIDER}`)).toBe("e2ee");

    // The next start of the page unlocks by itself from the stored passphrase.
    const reloaded = await openDevice("device-b");
    reloaded.settings = second.settings;
    reloaded.secrets = second.secrets;
    expect(await reloaded.session.getSyncStatus(PROVIDER)).toEqual({
      isConnected: true,
      isUnlocked: true,
      securityMode: "e2ee",
      needsSetup: false,
    });
  });

  it("refuses to set up over an existing backup, and an end-to-end set-up without a passphrase", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    await expect(device.session.setUpBackup(PROVIDER, "e2ee", "   ")).rejects.toThrow(
      "End-to-end encrypted sync needs a passphrase.",
    );
    google.put("images/x/x.png", new Uint8Array(40));
    await expect(device.session.setUpBackup(PROVIDER, "standard")).rejects.toMatchObject({ name: "ExistingBackupError" });
    expect(device.session.isSyncUnlocked(PROVIDER)).toBe(false);
  });

  it("says when the account gives no address for a standard key", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    google.email = null;
    await expect(device.session.setUpBackup(PROVIDER, "standard")).rejects.toThrow(
      "Could not read the connected account's email, which standard-mode sync derives its key from.",
    );
  });

  it("reports a connected drive with nothing on it as needing set-up", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    expect(await device.session.getSyncStatus(PROVIDER)).toEqual({
      isConnected: true,
      isUnlocked: false,
      securityMode: "e2ee",
      needsSetup: true,
    });
  });
});

describe("access tokens", () => {
  it("shares one refresh between callers and stores a rotated refresh token", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    const stored = device.secrets.get(`refresh:${PROVIDER}`);
    const cached = await device.session.getAccessToken(PROVIDER);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.now() + 3600_000 - 30_000); // inside the last minute
    const before = google.tokenCalls("refresh_token");
    google.refreshRotates = true;
    const [a, b] = await Promise.all([device.session.getAccessToken(PROVIDER), device.session.getAccessToken(PROVIDER)]);
    expect(a).toBe(b);
    expect(a).not.toBe(cached);
    expect(google.tokenCalls("refresh_token") - before).toBe(1);
    google.refreshRotates = false;
    const rotated = device.secrets.get(`refresh:${PROVIDER}`);
    expect(rotated).not.toBe(stored);
    expect(rotated).toMatch(/^refresh-/);
  });

  it("fails clearly without a refresh token", async () => {
    const device = await openDevice();
    await expect(device.session.getAccessToken(PROVIDER)).rejects.toThrow("google_drive is not connected.");
  });
});

describe("disconnecting", () => {
  it("forgets the provider on this device and leaves the drive alone", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    await device.session.setUpBackup(PROVIDER, "e2ee", "pw");
    await pushBundle(device);
    device.settings.set(`sync_cursor_${PROVIDER}`, "7");
    device.settings.set(`sync_perf_${PROVIDER}`, "{}");
    const names = google.names().sort();

    await device.session.disconnectProvider(PROVIDER);
    expect(device.secrets.size).toBe(0);
    expect([...device.settings.keys()]).toEqual([`sync_perf_${PROVIDER}`]);
    expect(device.calls).toContain("delete_sync_records_for_provider");
    expect(device.session.getSyncKey(PROVIDER)).toBeNull();
    expect(await device.session.getSyncStatus(PROVIDER)).toMatchObject({ isConnected: false, isUnlocked: false });
    expect(google.names().sort()).toEqual(names);
  });

  it("stops a running sync and waits for its end before forgetting anything", async () => {
    const device = await openDevice();
    await device.session.connectProvider(PROVIDER);
    const run = device.registry.syncRunRegistry.begin(PROVIDER);
    let finished = false;
    const done = device.session.disconnectProvider(PROVIDER).then(() => {
      finished = true;
    });
    await vi.waitFor(() => expect(run.signal.aborted).toBe(true));
    expect(finished).toBe(false);
    expect(device.secrets.size).toBe(1);
    device.registry.syncRunRegistry.end(PROVIDER, run);
    await done;
    expect(device.secrets.size).toBe(0);
  });
});
