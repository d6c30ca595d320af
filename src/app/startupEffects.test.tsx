import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { isThumbnailFailed, markThumbnailFailed } from "../features/library/data";
import {
  resetSecureStorageUnlockStateForTests,
  secureStorageUnlockState,
} from "../ipc/secureStorageUnlockState";
import { useStartupEffects } from "./startupEffects";
import { installFakeBackend, type FakeAnswer } from "../testing/fakeTransport";

function mount(answers: Record<string, FakeAnswer | unknown>) {
  const backend = installFakeBackend({ get_app_setting: null, ...answers });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const invalidate = vi.spyOn(client, "invalidateQueries");
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  renderHook(() => useStartupEffects(), { wrapper });
  return { backend, invalidate };
}

describe("start-up effects", () => {
  let consoleError: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    resetSecureStorageUnlockStateForTests();
    consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    resetSecureStorageUnlockStateForTests();
  });

  it("asks once for missing thumbnails and for the credential store, recording its status", async () => {
    const { backend } = mount({
      regenerate_missing_thumbnails: { queued: 0, alreadyRunning: false },
      unlock_secure_storage: "canceled",
    });
    await waitFor(() => expect(secureStorageUnlockState.getSnapshot().status).toBe("canceled"));
    expect(backend.callsOf("regenerate_missing_thumbnails")).toHaveLength(1);
    expect(backend.callsOf("unlock_secure_storage")).toHaveLength(1);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("logs failures of both start-up calls and carries on", async () => {
    mount({
      regenerate_missing_thumbnails: () => {
        throw "database error: busy";
      },
      unlock_secure_storage: () => Promise.reject(new Error("bridge down")),
    });
    await waitFor(() => {
      expect(consoleError).toHaveBeenCalledWith("regenerateMissingThumbnails failed", "database error: busy");
      expect(consoleError).toHaveBeenCalledWith("unlockSecureStorage failed", expect.any(Error));
    });
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unknown");
  });

  it.each([
    ["source-image-thumbnail-ready", { sourceImageId: "img-1" }],
    ["source-image-thumbnails-ready", { sourceImageIds: ["img-1", "img-2"] }],
  ])("%s lets failed cards retry and refreshes the image lists alone; a repeat is harmless", async (event, payload) => {
    const { backend, invalidate } = mount({
      regenerate_missing_thumbnails: { queued: 0, alreadyRunning: false },
      unlock_secure_storage: "unlocked",
    });
    await waitFor(() => expect(backend.listenerCount(event)).toBe(1));
    markThumbnailFailed("img-1");
    backend.emit(event, payload);
    backend.emit(event, payload);
    expect(isThumbnailFailed("img-1")).toBe(false);
    const keys = invalidate.mock.calls.map(([filters]) => filters?.queryKey);
    expect(keys).toContainEqual(["source-images"]);
    // A thumbnail changes no tag count: the large answers are not asked for again.
    expect(keys.filter((key) => key?.[0] === "prompt-chunks")).toEqual([]);
  });
});
