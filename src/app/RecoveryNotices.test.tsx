import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { I18nProvider } from "../shared/i18n";
import { en } from "../shared/i18n/locales";
import { DATABASE_DAMAGED_EVENT, RecoveryNotices, RELOADED_AFTER_CRASH_FLAG } from "./RecoveryNotices";
import { installFakeBackend } from "../testing/fakeTransport";
import { ToastHost, ToastProvider } from "../shared/ui";

const texts = en.recovery;

function renderNotices() {
  render(
    <I18nProvider>
      <ToastProvider>
        <RecoveryNotices />
        <ToastHost />
      </ToastProvider>
    </I18nProvider>,
  );
}

describe("RecoveryNotices", () => {
  afterEach(() => {
    cleanup();
    window.history.replaceState(null, "", "/");
  });

  it("says once that the view was reloaded after a crash, and takes the flag off the address", async () => {
    installFakeBackend({ get_database_damage: null });
    window.history.replaceState(null, "", `/index.html?${RELOADED_AFTER_CRASH_FLAG}=1#x`);
    renderNotices();
    expect(await screen.findByText(texts.viewReloaded)).toBeTruthy();
    expect(window.location.search).toBe("");
    expect(window.location.hash).toBe("#x");
  });

  it("says nothing on an ordinary start", async () => {
    const backend = installFakeBackend({ get_database_damage: null });
    renderNotices();
    await waitFor(() => expect(backend.callsOf("get_database_damage")).toHaveLength(1));
    expect(screen.queryByText(texts.viewReloaded)).toBeNull();
    expect(screen.queryByText(texts.databaseDamagedTitle)).toBeNull();
  });

  it("shows the damage found at start, and damage found later as it comes", async () => {
    const backend = installFakeBackend({ get_database_damage: "The library file /d/corvana.db is damaged." });
    renderNotices();
    expect(await screen.findByText("The library file /d/corvana.db is damaged.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: texts.ok }));
    expect(screen.queryByText(texts.databaseDamagedTitle)).toBeNull();
    act(() => backend.emit(DATABASE_DAMAGED_EVENT, { message: "Found again: /d/corvana.db is damaged." }));
    expect(await screen.findByText("Found again: /d/corvana.db is damaged.")).toBeTruthy();
  });
});
