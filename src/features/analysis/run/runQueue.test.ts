import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { queueProfileFor } from "./queues";
import { ProviderRunQueue } from "./runQueue";

const rateLimited = (retryAfter = "7") =>
  Object.assign(new Error("Too Many Requests"), { statusCode: 429, responseHeaders: { "retry-after": retryAfter } });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-12-17T04:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("ProviderRunQueue", () => {
  it("retries a 429 after the server's delay and reports each retry", async () => {
    const queue = new ProviderRunQueue(queueProfileFor("openai"));
    let calls = 0;
    const retries: unknown[] = [];
    const result = queue.run(
      async () => {
        calls++;
        if (calls === 1) throw rateLimited("7");
        return "tags";
      },
      { key: "img", onRetry: (notice) => retries.push(notice) },
    );
    await vi.advanceTimersByTimeAsync(6999);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe("tags");
    expect(retries).toEqual([{ retry: 1, delayMs: 7000, reason: "rate_limited" }]);
  });

  it("gives up with the error after three retries", async () => {
    const queue = new ProviderRunQueue(queueProfileFor("openai"));
    const job = vi.fn(async () => {
      throw rateLimited("1");
    });
    const result = queue.run(job, { key: "img" });
    const settled = expect(result).rejects.toThrow("Too Many Requests");
    await vi.advanceTimersByTimeAsync(10_000);
    await settled;
    expect(job).toHaveBeenCalledTimes(4);
  });

  it.each([
    ["a daily quota", Object.assign(new Error("quota"), { statusCode: 429, responseBody: "GenerateRequestsPerDay" })],
    ["a bad request", Object.assign(new Error("bad"), { statusCode: 400 })],
  ])("does not retry %s", async (_label, error) => {
    const queue = new ProviderRunQueue(queueProfileFor("gemini", "paid"));
    const job = vi.fn(async () => {
      throw error;
    });
    await expect(queue.run(job, { key: "img" })).rejects.toBe(error);
    expect(job).toHaveBeenCalledTimes(1);
  });

  it("does not retry a network failure on Ollama, but does on a cloud provider", async () => {
    const failing = () => vi.fn(async () => {
      throw new TypeError("fetch failed");
    });
    const local = failing();
    await expect(new ProviderRunQueue(queueProfileFor("ollama")).run(local, { key: "a" })).rejects.toThrow("fetch failed");
    expect(local).toHaveBeenCalledTimes(1);

    const cloud = failing();
    const result = new ProviderRunQueue(queueProfileFor("anthropic"), { random: () => 0.5 }).run(cloud, { key: "a" });
    const settled = expect(result).rejects.toThrow("fetch failed");
    await vi.advanceTimersByTimeAsync(3000 + 6000 + 12000);
    await settled;
    expect(cloud).toHaveBeenCalledTimes(4);
  });

  it("spaces starts by 1.5 s on the free Gemini tier while running two at once", async () => {
    const queue = new ProviderRunQueue(queueProfileFor("gemini", null));
    const starts: number[] = [];
    const never = () => new Promise<never>(() => {});
    for (const key of ["a", "b", "c"]) {
      void queue.run(() => {
        starts.push(Date.now());
        return never();
      }, { key }).catch(() => {});
    }
    await vi.advanceTimersByTimeAsync(5000);
    expect(starts.map((t) => t - starts[0]!)).toEqual([0, 1500]);
    expect(queue.inFlight).toBe(2);
    expect(queue.queued).toBe(1);
    queue.cancelAll();
  });

  it("cancelling a job that waits for its retry rejects it at once and never runs it again", async () => {
    const idle = vi.fn();
    const busy = vi.fn();
    const queue = new ProviderRunQueue(queueProfileFor("openai"), { onIdle: idle, onBusy: busy });
    const job = vi.fn(async () => {
      throw rateLimited("30");
    });
    const result = queue.run(job, { key: "img" });
    const settled = expect(result).rejects.toThrow("The operation was cancelled.");
    await vi.advanceTimersByTimeAsync(1);
    expect(queue.queued).toBe(1);
    expect(queue.cancel("other")).toBe(false);
    expect(queue.cancel("img")).toBe(true);
    await settled;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(job).toHaveBeenCalledTimes(1);
    expect(busy).toHaveBeenCalledTimes(1);
    expect(idle).toHaveBeenCalledTimes(1);
  });

  it("cancelling a running job frees its slot for the next and ignores its late answer", async () => {
    const queue = new ProviderRunQueue(queueProfileFor("ollama"));
    let finishFirst!: (value: string) => void;
    const first = queue.run((signal) => {
      expect(signal.aborted).toBe(false);
      return new Promise<string>((resolve) => (finishFirst = resolve));
    }, { key: "a" });
    const second = queue.run(async () => "second", { key: "b" });
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.cancel("a")).toBe(true);
    await expect(first).rejects.toMatchObject({ name: "AbortError" });
    await expect(second).resolves.toBe("second");
    finishFirst("late");
    expect(queue.inFlight).toBe(0);
  });
});
