import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "../../ipc/bridge";
import { errorReporter } from "../errorReporting";
import {
  CacheClearSection,
  DangerZoneSection,
  ErrorReportingSection,
} from "./GeneralSettingsPage";
import { installFakeBackend } from "./testing/fakeBackend";
import { renderWithProviders } from "./testing/renderWithProviders";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

describe("reset of all local data", () => {
  async function openDialog() {
    const user = userEvent.setup();
    renderWithProviders(<DangerZoneSection />);
    await user.click(screen.getByRole("button", { name: "Reset…" }));
    return user;
  }

  it.each([
    ["reset", false],
    [" RESET", false],
    ["RESET ", false],
    ["RESET", true],
  ])("typing %o enables the confirm button: %o", async (typed, enabled) => {
    installFakeBackend();
    const user = await openDialog();
    await user.type(screen.getByRole("textbox"), typed);
    const confirm = screen.getByRole("button", { name: "Reset everything" });
    expect((confirm as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it("shows a refused reset under the buttons and lets the user try again", async () => {
    installFakeBackend({
      reset_local_data: () => {
        throw "io error: read-only file system";
      },
    });
    const user = await openDialog();
    await user.type(screen.getByRole("textbox"), "RESET");
    await user.click(screen.getByRole("button", { name: "Reset everything" }));
    expect((await screen.findByRole("alert")).textContent).toBe("io error: read-only file system");
    expect((screen.getByRole("button", { name: "Reset everything" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["went through", () => null],
    [
      "ended without a reply",
      () => {
        throw new Error("IPC bridge: connection closed");
      },
    ],
  ])("stays busy after a reset that %s, even when the dialog is reopened", async (_name, reset) => {
    const fake = installFakeBackend({ reset_local_data: reset });
    const user = await openDialog();
    await user.type(screen.getByRole("textbox"), "RESET");
    await user.click(screen.getByRole("button", { name: "Reset everything" }));
    await screen.findByRole("button", { name: "Resetting…" });
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Reset…" }));
    const button = screen.getByRole("button", { name: "Resetting…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(fake.callsOf("reset_local_data")).toHaveLength(1);
  });
});

describe("cache clearing", () => {
  it.each([
    [{ freedBytes: 0, removedFiles: 0, failedFiles: 0 }, "Cache cleared — 0 B freed."],
    [
      { freedBytes: 1048576, removedFiles: 12, failedFiles: 3 },
      "Cache cleared — 1.0 MB freed. 3 files in use were skipped.",
    ],
  ])("reports %o", async (result, message) => {
    installFakeBackend({ clear_app_cache: () => result });
    const user = userEvent.setup();
    renderWithProviders(<CacheClearSection />);
    await user.click(screen.getByRole("button", { name: "Clear cache" }));
    expect(await screen.findByText(message)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Clear cache" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the failure's text unchanged", async () => {
    installFakeBackend({
      clear_app_cache: () => {
        throw "invalid path: no cache directory";
      },
    });
    const user = userEvent.setup();
    renderWithProviders(<CacheClearSection />);
    await user.click(screen.getByRole("button", { name: "Clear cache" }));
    expect(await screen.findByText("invalid path: no cache directory")).toBeTruthy();
  });
});

describe("error reporting", () => {
  const switchLabel = "Send anonymous crash and error reports";

  it("shows the switch off and no note until the opt-in is read", () => {
    installFakeBackend({ get_app_setting: () => new Promise(() => {}) });
    renderWithProviders(<ErrorReportingSection />);
    expect(screen.getByRole("switch", { name: switchLabel }).getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByText("Off — no error reports are sent.")).toBeNull();
  });

  it("stores the choice, then switches the reporter and follows the stored value", async () => {
    const fake = installFakeBackend();
    const setEnabled = vi.spyOn(errorReporter, "setEnabled").mockImplementation(() => {
      // The reporter is switched only after the write.
      expect(fake.settings.get("error_reporting_opted_in")).toBe("true");
    });
    const user = userEvent.setup();
    renderWithProviders(<ErrorReportingSection />);
    await screen.findByText("Off — no error reports are sent.");
    await user.click(screen.getByRole("switch", { name: switchLabel }));
    await screen.findByText(/Sanitized error reports are being collected/);
    expect(setEnabled).toHaveBeenCalledWith(true);
    expect(screen.getByRole("switch", { name: switchLabel }).getAttribute("aria-checked")).toBe("true");
  });

  it("leaves the reporter and the switch alone when the write fails", async () => {
    installFakeBackend({
      set_app_setting: () => {
        throw "database error: locked";
      },
    });
    const setEnabled = vi.spyOn(errorReporter, "setEnabled");
    const user = userEvent.setup();
    renderWithProviders(<ErrorReportingSection />);
    await screen.findByText("Off — no error reports are sent.");
    await user.click(screen.getByRole("switch", { name: switchLabel }));
    await waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(setEnabled).not.toHaveBeenCalled();
    expect(screen.getByRole("switch", { name: switchLabel }).getAttribute("aria-checked")).toBe("false");
  });

  it("sends a trimmed bug report and keeps the text when sending fails", async () => {
    installFakeBackend();
    vi.spyOn(errorReporter, "hasCollector", "get").mockReturnValue(true);
    const send = vi.spyOn(errorReporter, "sendUserReport").mockResolvedValueOnce(false);
    const user = userEvent.setup();
    renderWithProviders(<ErrorReportingSection />);
    await user.click(screen.getByRole("button", { name: "Report a bug" }));
    const sendButton = screen.getByRole("button", { name: "Send report" }) as HTMLButtonElement;
    const field = screen.getByRole("textbox");
    await user.type(field, "   ");
    expect(sendButton.disabled).toBe(true);

    await user.type(field, "it crashed  ");
    await user.click(sendButton);
    expect(send).toHaveBeenCalledWith("it crashed");
    expect(await screen.findByText("Couldn't send the report right now. Please try again later.")).toBeTruthy();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("   it crashed  ");

    send.mockResolvedValueOnce(true);
    await act(async () => {
      await user.click(screen.getByRole("button", { name: "Send report" }));
    });
    expect(await screen.findByText("Thanks — your report was sent.")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("says plainly a build without a report service sends nothing, and copies the redacted report", async () => {
    installFakeBackend();
    vi.spyOn(errorReporter, "hasCollector", "get").mockReturnValue(false);
    const send = vi.spyOn(errorReporter, "sendUserReport");
    const copied: string[] = [];
    const user = userEvent.setup();
    // After user-event's set-up, which brings a clipboard of its own.
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void copied.push(text) },
    });
    renderWithProviders(<ErrorReportingSection />);
    await user.click(screen.getByRole("button", { name: "Report a bug" }));
    expect(screen.getByText(/This build has no report service/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Send report" })).toBeNull();
    await user.type(screen.getByRole("textbox"), "  it broke reading /home/alice/cat.png with sk-proj-abcdefghijklmnop ");
    await act(async () => {
      await user.click(screen.getByRole("button", { name: "Copy report" }));
    });
    expect(send).not.toHaveBeenCalled();
    expect(copied).toHaveLength(1);
    const report = JSON.parse(copied[0]!) as { message: string; metadata: { userReport: string; source: string } };
    expect(report.message).toBe("User bug report");
    expect(report.metadata.source).toBe("manual-report");
    expect(report.metadata.userReport).toBe("it broke reading [REDACTED](path) with [REDACTED]");
    expect(await screen.findByText(/^Report copied/)).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the report in view to copy by hand when the clipboard refuses it", async () => {
    installFakeBackend();
    vi.spyOn(errorReporter, "hasCollector", "get").mockReturnValue(false);
    const user = userEvent.setup();
    // After user-event's set-up, which brings a clipboard of its own.
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async () => Promise.reject(new Error("denied")) },
    });
    renderWithProviders(<ErrorReportingSection />);
    await user.click(screen.getByRole("button", { name: "Report a bug" }));
    await user.type(screen.getByRole("textbox"), "it broke");
    await act(async () => {
      await user.click(screen.getByRole("button", { name: "Copy report" }));
    });
    expect(await screen.findByText(/^Couldn't copy the report/)).toBeTruthy();
    const kept = screen.getByRole("textbox", { name: "The report to copy" }) as HTMLTextAreaElement;
    expect(JSON.parse(kept.value).metadata.userReport).toBe("it broke");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
