import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  backendErrorKind,
  toCommandResult,
  unwrapCommandResult,
  type CommandResult,
} from "./commandResult";
import { setIpcErrorReporter } from "./errorReporting";
import {
  resetSecureStorageUnlockStateForTests,
  secureStorageUnlockState,
  setSecureStorageStatus,
} from "./secureStorageUnlockState";

describe("toCommandResult", () => {
  it("wraps a fulfilled answer, null included", async () => {
    await expect(toCommandResult(Promise.resolve([1, 2]))).resolves.toEqual({
      status: "ok",
      data: [1, 2],
    });
    await expect(toCommandResult(Promise.resolve(null))).resolves.toEqual({
      status: "ok",
      data: null,
    });
  });

  it("turns a rejected error text into an error result", async () => {
    await expect(
      toCommandResult(Promise.reject("not found: persona p1")),
    ).resolves.toEqual({ status: "error", error: "not found: persona p1" });
  });

  it("keeps a non-string error value as it is", async () => {
    const value = { code: 7 };
    const result = await toCommandResult(Promise.reject(value));
    expect(result).toEqual({ status: "error", error: value });
  });

  it("rejects with the very same Error object", async () => {
    const failure = new TypeError("bridge missing");
    await expect(toCommandResult(Promise.reject(failure))).rejects.toBe(failure);
  });
});

describe("unwrapCommandResult", () => {
  const reporter = vi.fn();

  beforeEach(() => {
    reporter.mockReset();
    setIpcErrorReporter(reporter);
    resetSecureStorageUnlockStateForTests();
  });
  afterEach(() => setIpcErrorReporter(null));

  it("answers the data of a success", () => {
    expect(unwrapCommandResult({ status: "ok", data: { id: "a" } })).toEqual({ id: "a" });
    expect(unwrapCommandResult({ status: "ok", data: null })).toBeNull();
  });

  // [error text, reported kind or null]
  const cases: Array<[string, string | null]> = [
    ["database error: disk I/O error", "database error"],
    ["database pool error: timed out after 30s", "database pool error"],
    ["migration error: 0007 failed", "migration error"],
    ["io error: No such file or directory", "io error"],
    ["secure storage error: no secret service", "secure storage error"],
    ["background task error: worker gone", "background task error"],
    ["invalid path: ../etc/passwd", null],
    ["not found: persona p1", null],
    ["invalid input: folder name must not be empty", null],
    ["oauth error: state mismatch", null],
    ["import cancelled", null],
    ["secure storage locked: user canceled the prompt", null],
    // only the beginning counts, and the match is case-sensitive
    ["invalid input: io error: in the middle", null],
    ["IO error: upper case", null],
    ["io error without colon", null],
    ["unknown command: frobnicate", null],
  ];

  it.each(cases)("throws %j unchanged and reports kind %j", (text, kind) => {
    const result: CommandResult<number> = { status: "error", error: text };
    let thrown: unknown;
    try {
      unwrapCommandResult(result);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(Error);
    expect((thrown as Error).message).toBe(text);
    expect(backendErrorKind(text)).toBe(kind);
    if (kind === null) {
      expect(reporter).not.toHaveBeenCalled();
    } else {
      expect(reporter).toHaveBeenCalledTimes(1);
      expect(reporter).toHaveBeenCalledWith(thrown, {
        source: "ipc",
        backendErrorKind: kind,
      });
    }
  });

  it("still throws the command's error when the reporter itself fails", () => {
    setIpcErrorReporter(() => {
      throw new Error("reporter broke");
    });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() =>
      unwrapCommandResult({ status: "error", error: "io error: gone" }),
    ).toThrow("io error: gone");
    spy.mockRestore();
  });

  it("marks the store locked on a locked failure, notifying listeners once", () => {
    setSecureStorageStatus("unlocked");
    const listener = vi.fn();
    secureStorageUnlockState.subscribe(listener);
    const locked = { status: "error", error: "secure storage locked: canceled" } as const;

    expect(() => unwrapCommandResult(locked)).toThrow("secure storage locked: canceled");
    expect(secureStorageUnlockState.getSnapshot().status).toBe("canceled");
    expect(listener).toHaveBeenCalledTimes(1);

    expect(() => unwrapCommandResult(locked)).toThrow();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(reporter).not.toHaveBeenCalled();
  });

  it("leaves the unlock state alone for failures outside the credential store", () => {
    setSecureStorageStatus("unlocked");
    expect(() =>
      unwrapCommandResult({ status: "error", error: "database error: x" }),
    ).toThrow();
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unlocked");
  });

  it("marks the store unavailable when it fails for another reason than a refusal", () => {
    setSecureStorageStatus("unlocked");
    expect(() =>
      unwrapCommandResult({ status: "error", error: "secure storage error: x" }),
    ).toThrow();
    expect(secureStorageUnlockState.getSnapshot().status).toBe("unavailable");
  });
});
