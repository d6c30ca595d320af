import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  resetSecureStorageUnlockStateForTests,
  setUnlockStatus,
} from "../../ipc/secureStorageUnlockState";
import { I18nProvider } from "../../shared/i18n";
import { en } from "../../shared/i18n/locales";
import { installFakeBackend } from "../../testing/fakeTransport";
import { SecureStorageBanner } from "./SecureStorageBanner";

const texts = en.secureStorage;

function renderBanner() {
  const client = new QueryClient();
  const invalidate = vi.spyOn(client, "invalidateQueries");
  render(
    <I18nProvider>
      <QueryClientProvider client={client}>
        <SecureStorageBanner />
      </QueryClientProvider>
    </I18nProvider>,
  );
  return { invalidate };
}

describe("SecureStorageBanner", () => {
  beforeEach(() => {
    window.localStorage.clear();
    resetSecureStorageUnlockStateForTests();
  });
  afterEach(() => {
    cleanup();
    resetSecureStorageUnlockStateForTests();
  });

  it.each(["unknown", "unlocked"] as const)("shows nothing while %s", (status) => {
    if (status !== "unknown") setUnlockStatus(status);
    renderBanner();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("hiding holds until the store is reported locked again after leaving that state", () => {
    renderBanner();
    act(() => setUnlockStatus("canceled"));
    expect(screen.getByRole("status").textContent).toContain(texts.canceled);
    fireEvent.click(screen.getByRole("button", { name: texts.dismiss }));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => setUnlockStatus("canceled"));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => setUnlockStatus("unlocked"));
    act(() => setUnlockStatus("canceled"));
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("without a keyring says what is missing and how to fix it, and can be hidden", () => {
    renderBanner();
    act(() => setUnlockStatus("unavailable"));
    expect(screen.getByRole("status").textContent).toContain(texts.missing);
    fireEvent.click(screen.getByRole("button", { name: texts.dismiss }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["canceled", texts.canceled, texts.stillCanceled],
    ["unavailable", texts.missing, texts.unavailable],
  ] as const)("a retry answering %s keeps the banner with its text", async (answer, text, note) => {
    installFakeBackend({ retry_secure_storage_unlock: answer });
    renderBanner();
    act(() => setUnlockStatus("canceled"));
    fireEvent.click(screen.getByRole("button", { name: texts.retry }));
    await screen.findByText(note);
    expect(screen.getByRole("status").textContent).toContain(text);
    expect(screen.getByRole("button", { name: texts.retry })).toBeTruthy();
  });

  it("a retry that unlocks removes the banner and refreshes every query", async () => {
    installFakeBackend({ retry_secure_storage_unlock: "unlocked" });
    const { invalidate } = renderBanner();
    act(() => setUnlockStatus("canceled"));
    fireEvent.click(screen.getByRole("button", { name: texts.retry }));
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect(invalidate).toHaveBeenCalledWith();
  });

  it("a failed retry keeps the banner with the unavailable note and re-enables the button", async () => {
    installFakeBackend({
      retry_secure_storage_unlock: () => Promise.reject(new Error("bridge down")),
    });
    renderBanner();
    act(() => setUnlockStatus("canceled"));
    fireEvent.click(screen.getByRole("button", { name: texts.retry }));
    expect(await screen.findByText(texts.unavailable)).toBeTruthy();
    expect((screen.getByRole("button", { name: texts.retry }) as HTMLButtonElement).disabled).toBe(false);
  });
});
