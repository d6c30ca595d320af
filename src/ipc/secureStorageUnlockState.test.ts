import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport, type IpcTransport } from "./bridge";
import {
  isSecureStorageLockedError,
  noteSecureStorageLocked,
  resetSecureStorageUnlockStateForTests,
  retryUnlockAndRecord,
  secureStorageUnlockState,
  setSecureStorageStatus,
  unlockAndRecord,
} from "./secureStorageUnlockState";

function fakeTransport(answer: (command: string) => Promise<unknown>) {
  const invoke = vi.fn((command: string, _argsJson: string) => answer(command));
  const transport: IpcTransport = { invoke, listen: vi.fn() };
  setTransport(transport);
  return invoke;
}

describe("secureStorageUnlockState", () => {
  beforeEach(() => resetSecureStorageUnlockStateForTests());
  afterEach(() => setTransport(null));

  it("starts unknown and replaces the snapshot on every change", () => {
    const first = secureStorageUnlockState.getSnapshot();
    expect(first.status).toBe("unknown");
    setSecureStorageStatus("unlocked");
    const second = secureStorageUnlockState.getSnapshot();
    expect(second).not.toBe(first);
    expect(second.status).toBe("unlocked");
    expect(first.status).toBe("unknown");
    setSecureStorageStatus("unlocked");
    expect(secureStorageUnlockState.getSnapshot()).toBe(second);
  });

  it("notifies listeners in subscription order, each once, until removed", () => {
    const calls: string[] = [];
    const a = () => calls.push("a");
    const b = () => calls.push("b");
    secureStorageUnlockState.subscribe(a);
    const removeB = secureStorageUnlockState.subscribe(b);
    secureStorageUnlockState.subscribe(a);

    setSecureStorageStatus("canceled");
    expect(calls).toEqual(["a", "b"]);

    removeB();
    setSecureStorageStatus("unavailable");
    expect(calls).toEqual(["a", "b", "a"]);
  });

  it("recognises a locked failure only by its exact beginning", () => {
    expect(isSecureStorageLockedError("secure storage locked: canceled")).toBe(true);
    expect(isSecureStorageLockedError("secure storage locked:")).toBe(true);
    expect(isSecureStorageLockedError("Secure storage locked: x")).toBe(false);
    expect(isSecureStorageLockedError("io error: secure storage locked: x")).toBe(false);
    expect(isSecureStorageLockedError("secure storage error: x")).toBe(false);

    setSecureStorageStatus("unlocked");
    noteSecureStorageLocked("not found: x");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unlocked");
    noteSecureStorageLocked("secure storage locked: x");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("canceled");
    // Any other failure of the store itself means there is no usable keyring.
    noteSecureStorageLocked("secure storage error: no system keyring (Secret Service) is running: x");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unavailable");
  });

  it("records the unlock answers", async () => {
    const invoke = fakeTransport(async (command) =>
      command === "unlock_secure_storage" ? "canceled" : "unlocked",
    );
    const listener = vi.fn();
    secureStorageUnlockState.subscribe(listener);

    await expect(unlockAndRecord()).resolves.toBe("canceled");
    expect(invoke).toHaveBeenCalledWith("unlock_secure_storage", "{}");
    expect(listener).toHaveBeenCalledTimes(1);

    // the same answer again changes nothing
    await unlockAndRecord();
    expect(listener).toHaveBeenCalledTimes(1);

    await expect(retryUnlockAndRecord()).resolves.toBe("unlocked");
    expect(invoke).toHaveBeenLastCalledWith("retry_secure_storage_unlock", "{}");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unlocked");
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("passes a failed unlock through and keeps the state", async () => {
    setSecureStorageStatus("canceled");
    fakeTransport(async () => {
      throw "secure storage error: no service";
    });
    await expect(retryUnlockAndRecord()).rejects.toBe("secure storage error: no service");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("canceled");
  });
});
