import { describe, expect, it, vi } from "vitest";

import { listenSafely } from "./listenSafely";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("listenSafely", () => {
  it.each([
    ["returns", () => undefined],
    [
      "throws",
      () => {
        throw new Error("gone");
      },
    ],
  ])("unsubscribes once when cleaned up after the registration answered (unsubscribe %s)", async (_name, body) => {
    const unsubscribe = vi.fn(body);
    const cleanup = listenSafely(async () => unsubscribe);
    await flush();
    expect(() => cleanup()).not.toThrow();
    cleanup();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("unsubscribes a registration that answers after the clean-up", async () => {
    const pending = deferred<() => void>();
    const unsubscribe = vi.fn();
    const cleanup = listenSafely(() => pending.promise);
    cleanup();
    expect(unsubscribe).not.toHaveBeenCalled();
    pending.resolve(unsubscribe);
    await flush();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("swallows failing unsubscribes and logs a failed registration", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const throwing = listenSafely(async () => () => {
      throw new Error("gone");
    });
    const rejecting = listenSafely(async () => () => Promise.reject(new Error("gone")));
    const refused = listenSafely(() => Promise.reject(new Error("no events here")));
    const thrownAtOnce = listenSafely(() => {
      throw new Error("no bridge");
    });
    await flush();
    expect(() => {
      throwing();
      rejecting();
      refused();
      thrownAtOnce();
    }).not.toThrow();
    await flush();
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
