import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { notifyLocalChange } from "../../shared/localChanges";
import { I18nProvider } from "../../shared/i18n";
import { ToastHost, ToastProvider } from "../../shared/ui";
import { setTransport } from "../../ipc/bridge";
import { setSecureStorageStatus } from "../../ipc/secureStorageUnlockState";
import { AutoSyncScheduler, CHANGE_RUN_DELAY_MS, FIRST_RUN_DELAY_MS, type SchedulerTimers } from "./AutoSyncScheduler";
import { startFakeGoogle, type FakeGoogle } from "./drives/testing/fakeGoogle";
import { SyncAutoResume } from "./SyncAutoResume";
import { syncRunRegistry } from "./syncRunRegistry";

const PROVIDER = "google_drive";
let google: FakeGoogle;
let settings: Map<string, string>;

/** Timers the test fires by hand. */
function manualTimers() {
  const pending = new Map<number, { fn: () => void; ms: number }>();
  let next = 1;
  const timers: SchedulerTimers = {
    setTimeout: (fn, ms) => {
      pending.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (handle) => pending.delete(handle as number),
    setInterval: (fn, ms) => {
      pending.set(next, { fn, ms });
      return next++;
    },
    clearInterval: (handle) => pending.delete(handle as number),
  };
  const fire = (ms: number) => {
    for (const [handle, timer] of [...pending]) {
      if (timer.ms !== ms) continue;
      if (ms !== 30 * 60_000) pending.delete(handle);
      timer.fn();
    }
  };
  const armed = (ms: number) => [...pending.values()].filter((timer) => timer.ms === ms).length;
  return { timers, fire, armed };
}

function installBackend() {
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
          return "refresh-auto";
        case "get_sync_e2ee_passphrase":
          return null;
        default:
          // The run itself is not what these tests watch; it may fail as it likes.
          throw `not answered in this test: ${command}`;
      }
    },
    listen: async () => () => {},
  });
}

beforeAll(async () => {
  google = await startFakeGoogle();
  for (const [name, value] of Object.entries(google.env)) vi.stubEnv(name, value);
  google.put("_e2ee_salt", new Uint8Array(16).fill(3));
  google.validAccessTokens.add("access-auto");
  google.failNext((request) => request.path === "/token", { json: { access_token: "access-auto", expires_in: 3600 } });
  setSecureStorageStatus("unlocked");
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await google.close();
});

beforeEach(() => {
  settings = new Map([[`sync_security_mode_${PROVIDER}`, "standard"]]);
  installBackend();
});

afterEach(async () => {
  cleanup();
  await syncRunRegistry.abortAndWait(PROVIDER);
  setTransport(null);
});

function renderWith(children: React.ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          {children}
          <ToastHost />
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
}

function watchRuns() {
  const started: boolean[] = [];
  const stop = syncRunRegistry.subscribe(() => {
    if (syncRunRegistry.isActive(PROVIDER)) started.push(true);
  });
  return { started, stop };
}

describe("automatic sync", () => {
  it("starts a sync 3 minutes after the last local change once the device has synced before", async () => {
    settings.set(`sync_last_synced_at_${PROVIDER}`, "2026-01-01T00:00:00.000Z");
    const clock = manualTimers();
    renderWith(<AutoSyncScheduler provider={PROVIDER} timers={clock.timers} />);
    await waitFor(() => expect(clock.armed(FIRST_RUN_DELAY_MS)).toBe(1), { timeout: 5000 });
    act(() => notifyLocalChange());
    act(() => notifyLocalChange());
    expect(clock.armed(CHANGE_RUN_DELAY_MS)).toBe(1);
    const runs = watchRuns();
    act(() => clock.fire(CHANGE_RUN_DELAY_MS));
    await waitFor(() => expect(runs.started.length).toBeGreaterThan(0));
    runs.stop();
  });

  it.each([
    ["a device that has never synced", null],
    ["automatic sync turned off", "false"],
  ])("starts nothing on %s", async (_name, auto) => {
    if (auto !== null) {
      settings.set("sync_auto_enabled", auto);
      settings.set(`sync_last_synced_at_${PROVIDER}`, "2026-01-01T00:00:00.000Z");
    }
    const clock = manualTimers();
    renderWith(<AutoSyncScheduler provider={PROVIDER} timers={clock.timers} />);
    await waitFor(() => expect(clock.armed(FIRST_RUN_DELAY_MS)).toBe(1), { timeout: 5000 });
    const runs = watchRuns();
    act(() => clock.fire(FIRST_RUN_DELAY_MS));
    // Let the trigger's setting reads finish.
    await act(async () => {
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    });
    expect(runs.started).toEqual([]);
    runs.stop();
  });
});

describe("resumption at start", () => {
  it("carries on an upload cut by a dropped connection, with a notice", async () => {
    settings.set(
      `sync_run_state_${PROVIDER}`,
      JSON.stringify({ status: "interrupted", startedAt: "2020-01-01T00:00:00.000Z", totalFiles: 4, remainingFiles: 2, errorClass: "transient" }),
    );
    const runs = watchRuns();
    renderWith(<SyncAutoResume provider={PROVIDER} />);
    expect(await screen.findByText("Resuming the unfinished Google Drive sync.", {}, { timeout: 5000 })).toBeTruthy();
    await waitFor(() => expect(runs.started.length).toBeGreaterThan(0));
    runs.stop();
  });
});
