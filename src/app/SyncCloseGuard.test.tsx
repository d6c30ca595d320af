import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { syncRunRegistry } from "../features/sync";
import { I18nProvider } from "../shared/i18n";
import { en } from "../shared/i18n/locales";
import { SyncCloseGuard } from "./SyncCloseGuard";
import { installFakeBackend, type FakeBackend } from "../testing/fakeTransport";
import { holdStartupWorkUntilVaultOpens, resetVaultOpeningForTests, vaultPartShown } from "../shared/vaultOpening";

const texts = en.sync.closeGuard;

describe("SyncCloseGuard", () => {
  let backend: FakeBackend;
  let active = false;
  let notify: () => void = () => undefined;

  beforeEach(() => {
    active = false;
    vi.spyOn(syncRunRegistry, "isAnyActive").mockImplementation(() => active);
    vi.spyOn(syncRunRegistry, "subscribe").mockImplementation((listener) => {
      notify = listener;
      return () => undefined;
    });
    backend = installFakeBackend({
      set_sync_in_progress: null,
      quit_app: null,
      "plugin:window|minimize": null,
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    resetVaultOpeningForTests();
  });

  function renderGuard() {
    render(
      <I18nProvider>
        <SyncCloseGuard />
      </I18nProvider>,
    );
  }

  it("tells the back end at mount and on every change whether a sync runs", async () => {
    renderGuard();
    await waitFor(() => expect(backend.callsOf("set_sync_in_progress")).toEqual([{ active: false }]));
    active = true;
    act(() => notify());
    await waitFor(() =>
      expect(backend.callsOf("set_sync_in_progress")).toEqual([{ active: false }, { active: true }]),
    );
  });

  it("while the vault opens, a sync that starts is told at once and the held-back \"none runs\" is never sent after it", async () => {
    holdStartupWorkUntilVaultOpens();
    renderGuard();
    await act(async () => undefined);
    expect(backend.callsOf("set_sync_in_progress")).toEqual([]);
    active = true;
    act(() => notify());
    await waitFor(() => expect(backend.callsOf("set_sync_in_progress")).toEqual([{ active: true }]));
    act(() => {
      vaultPartShown("cards");
      vaultPartShown("tags");
    });
    await act(async () => undefined);
    expect(backend.callsOf("set_sync_in_progress")).toEqual([{ active: true }]);
    active = false;
    act(() => notify());
    await waitFor(() =>
      expect(backend.callsOf("set_sync_in_progress")).toEqual([{ active: true }, { active: false }]),
    );
  });

  it("a held-back close opens one dialog; Keep going closes it and the next request opens it again", async () => {
    renderGuard();
    await waitFor(() => expect(backend.listenerCount("sync-close-requested")).toBe(1));
    act(() => backend.emit("sync-close-requested", null));
    act(() => backend.emit("sync-close-requested", null));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(document.activeElement?.textContent).toBe(texts.keepGoing);

    fireEvent.click(screen.getByRole("button", { name: texts.keepGoing }));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => backend.emit("sync-close-requested", null));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it.each([
    [texts.quit, "quit_app", true],
    [texts.minimize, "plugin:window|minimize", false],
  ])("%s sends %s", async (label, command, dialogStays) => {
    renderGuard();
    await waitFor(() => expect(backend.listenerCount("sync-close-requested")).toBe(1));
    act(() => backend.emit("sync-close-requested", null));
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(backend.callsOf(command)).toHaveLength(1));
    expect(screen.queryByRole("dialog") !== null).toBe(dialogStays);
  });
});
