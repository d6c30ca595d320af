import { act, cleanup, screen, waitFor } from "@testing-library/react";
import type { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setTransport } from "../../ipc/bridge";
import { SyncAbortedError, stopSync, syncActivity, syncRunMutationKey, syncRunRegistry } from "../../features/sync";
import { installFakeBackend } from "../../features/settings/testing/fakeBackend";
import { renderWithProviders } from "../../features/settings/testing/renderWithProviders";
import { BackgroundTasksPanel } from "./BackgroundTasksPanel";
import { SyncTaskSource } from "./taskSources";
import { backgroundTaskStore } from "./taskStore";

const PROVIDER = "google_drive";
const ID = `sync:${PROVIDER}`;

beforeEach(() => installFakeBackend());
afterEach(() => {
  cleanup();
  syncRunRegistry.end(PROVIDER);
  setTransport(null);
  backgroundTaskStore.reset();
});

/**
 * A sync run as the source sees it: a registry run plus a pending run write
 * under the provider's key, which the test settles by hand.
 */
function startRun(client: QueryClient) {
  let settle!: (error: unknown) => void;
  const outcome = new Promise<never>((_, reject) => {
    settle = reject;
  });
  act(() => {
    syncRunRegistry.begin(PROVIDER);
    void client
      .getMutationCache()
      .build(client, { mutationKey: syncRunMutationKey(PROVIDER), mutationFn: () => outcome })
      .execute(undefined)
      .catch(() => {});
  });
  return {
    download(done: number, total: number) {
      act(() => {
        syncRunRegistry.setPhase(PROVIDER, "downloading");
        syncRunRegistry.setPullProgress(PROVIDER, { doneItems: done, totalItems: total });
      });
    },
    async endWith(error: unknown) {
      act(() => syncRunRegistry.end(PROVIDER));
      await act(async () => {
        settle(error);
        await outcome.catch(() => {});
        // The query client tells its observers on the next task.
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    },
  };
}

function renderSource() {
  return renderWithProviders(
    <>
      <SyncTaskSource provider={PROVIDER} label="Google Drive" />
      <BackgroundTasksPanel />
    </>,
  );
}

const card = () => document.querySelector(".background-task-card");

describe("sync card after a stop", () => {
  it("leaves at the stop, stays away while the run winds down, and returns with the next run", async () => {
    const { client } = renderSource();
    const run = startRun(client);
    run.download(5, 12);
    expect(screen.getByText("Google Drive: Syncing… (5 / 12)")).toBeTruthy();

    act(() => backgroundTaskStore.cancelTask(ID));
    expect(syncActivity.get(PROVIDER).stopping).toBe(true);
    expect(card()).toBeNull();

    // The stopped run is still finishing its transfers and says so.
    run.download(7, 12);
    expect(syncRunRegistry.isActive(PROVIDER)).toBe(true);
    expect(card()).toBeNull();
    expect(backgroundTaskStore.getTasks()).toEqual([]);

    // Between the run's end and its write settling it still counts as running.
    act(() => syncRunRegistry.end(PROVIDER));
    expect(card()).toBeNull();
    await run.endWith(new SyncAbortedError());
    expect(card()).toBeNull();
    expect(screen.queryByText(/Sync failed/)).toBeNull();

    const next = startRun(client);
    expect(screen.getByText("Google Drive: Syncing…")).toBeTruthy();
    next.download(1, 4);
    expect(screen.getByText("Google Drive: Syncing… (1 / 4)")).toBeTruthy();
    await next.endWith(new SyncAbortedError());
  });

  it("keeps showing a run stopped from the sync settings until it has ended, then removes it without an error", async () => {
    const { client } = renderSource();
    const run = startRun(client);
    run.download(3, 10);

    await act(() => stopSync(PROVIDER));
    expect(syncActivity.get(PROVIDER).stopping).toBe(true);
    run.download(4, 10);
    expect(screen.getByText("Google Drive: Syncing… (4 / 10)")).toBeTruthy();

    await run.endWith(new SyncAbortedError());
    // The run write settles through the query client's notifications, which
    // may take more than one task on a busy machine.
    await waitFor(() => expect(card()).toBeNull());
    expect(backgroundTaskStore.getTasks()).toEqual([]);
  });
});
