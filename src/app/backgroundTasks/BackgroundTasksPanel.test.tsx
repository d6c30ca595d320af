import { act, cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setTransport } from "../../ipc/bridge";
import type { AppView } from "../../shared/navigation";
import { installFakeBackend } from "../../features/settings/testing/fakeBackend";
import { renderWithProviders } from "../../features/settings/testing/renderWithProviders";
import { BackgroundTasksPanel } from "./BackgroundTasksPanel";
import { TranslationTaskSource } from "./taskSources";
import { backgroundTaskStore } from "./taskStore";

// The translation queue as the source sees it; tests move it along.
const queue = vi.hoisted(() => ({
  state: { status: "idle", completedCount: 0, pendingCount: 0, failedCount: 0 },
  pause: () => {},
}));
vi.mock("../../features/translation/TagTranslationProvider", () => ({
  useBackgroundTranslation: () => ({ state: queue.state, pause: queue.pause }),
}));

beforeEach(() => installFakeBackend());
afterEach(() => {
  cleanup();
  setTransport(null);
  backgroundTaskStore.reset();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function setQueue(status: string, completedCount: number, pendingCount: number, failedCount = 0) {
  queue.state = { status, completedCount, pendingCount, failedCount };
}

describe("BackgroundTasksPanel", () => {
  it("takes no space without tasks", () => {
    const { container } = renderWithProviders(<BackgroundTasksPanel />);
    expect(container.innerHTML).toBe("");
  });

  it("shows a sync card with its label and counts, and opens the sync settings", async () => {
    const views: AppView[] = [];
    const user = userEvent.setup();
    renderWithProviders(<BackgroundTasksPanel />, { onView: (view) => views.push(view) });
    act(() =>
      backgroundTaskStore.startTask({
        id: "sync:google_drive",
        type: "sync",
        label: "Google Drive",
        progress: { current: 5, total: 12 },
      }),
    );
    const card = screen.getByRole("button", { name: "Google Drive: Syncing… (5 / 12). Open sync settings" });
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("41");
    await user.click(card);
    expect(views.at(-1)).toEqual({ name: "settings", target: { category: "sync" } });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps a failed card until it is dismissed", async () => {
    const user = userEvent.setup();
    renderWithProviders(<BackgroundTasksPanel />);
    act(() => {
      backgroundTaskStore.startTask({ id: "decompose", type: "decompose" });
      backgroundTaskStore.failTask("decompose", "3 failed");
    });
    expect(screen.getByText("Analysis failed")).toBeTruthy();
    expect(screen.getByText("3 failed")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(backgroundTaskStore.getTasks()).toEqual([]);
  });

  it("fades a completed card after 2.5 s and removes it after 2.9 s", () => {
    vi.useFakeTimers();
    renderWithProviders(<BackgroundTasksPanel />);
    act(() => {
      backgroundTaskStore.startTask({ id: "translate", type: "translate", progress: { current: 38, total: 40 } });
      backgroundTaskStore.completeTask("translate", "2 failed");
    });
    const card = () => document.querySelector(".background-task-card");
    expect(screen.getByText("Translation complete")).toBeTruthy();
    expect(screen.getByText("2 failed")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2499));
    expect(card()!.getAttribute("data-fading")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(card()!.getAttribute("data-fading")).toBe("true");
    act(() => vi.advanceTimersByTime(400));
    expect(card()).toBeNull();
  });
});

describe("translation card", () => {
  it("pauses from the details dialog and stays away until the queue runs again", async () => {
    const pause = vi.fn();
    queue.pause = pause;
    setQueue("running", 30, 10);
    const user = userEvent.setup();
    const { rerender } = renderWithProviders(
      <>
        <TranslationTaskSource />
        <BackgroundTasksPanel />
      </>,
    );
    const rerenderAll = () =>
      rerender(
        <>
          <TranslationTaskSource />
          <BackgroundTasksPanel />
        </>,
      );
    expect(screen.getByText("Translating tags… (30 / 40)")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("75");

    await user.click(screen.getByRole("button", { name: /Show details/ }));
    expect(screen.getByRole("dialog").textContent).toContain("Background translation");
    expect(screen.getByText("30 / 40 (75%)")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(pause).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByText(/Translating tags/)).toBeNull();

    // The queue still says "running" for a moment; the card does not return.
    setQueue("running", 31, 9);
    rerenderAll();
    expect(screen.queryByText(/Translating tags/)).toBeNull();

    setQueue("paused_by_user", 31, 9);
    rerenderAll();
    setQueue("running", 32, 8);
    rerenderAll();
    expect(screen.getByText("Translating tags… (32 / 40)")).toBeTruthy();
  });
});
