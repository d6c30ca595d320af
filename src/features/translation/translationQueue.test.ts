import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackgroundTranslationQueue, progressPercent, type QueueDependencies } from "./translationQueue";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function makeQueue(overrides: Partial<QueueDependencies> & { backlog?: string[] } = {}) {
  const backlog = new Set(overrides.backlog ?? []);
  const resolved = new Map<string, string>();
  const batches: string[][] = [];
  const deps: QueueDependencies = {
    fetchBacklog: async (_lang, exclude, limit) => {
      const keys = [...backlog].filter((k) => !exclude.includes(k));
      return { tagKeys: keys.slice(0, limit), total: keys.length };
    },
    resolveStatic: () => null,
    purgeInvalid: async () => 0,
    claimedKeys: () => new Set(),
    canTranslateNow: () => true,
    translateBatch: async (keys) => {
      batches.push(keys);
      return new Map(keys.map((k) => [k, `T(${k})`]));
    },
    onResolved: (map) => {
      for (const [k, v] of map) {
        resolved.set(k, v);
        backlog.delete(k);
      }
    },
    ...overrides,
  };
  const queue = new BackgroundTranslationQueue(deps);
  queue.start();
  return { queue, backlog, resolved, batches };
}

const ready = { enabled: true, model: "m", language: "ko" };

describe("BackgroundTranslationQueue", () => {
  it.each([
    [{ enabled: false, model: "m", language: "ko" }],
    [{ enabled: true, model: null, language: "ko" }],
    [{ enabled: true, model: "m", language: null }],
  ])("stays idle and calls no model while not eligible: %j", async (conditions) => {
    const { queue, batches } = makeQueue({ backlog: ["a"] });
    queue.configure(conditions);
    await vi.runAllTimersAsync();
    expect(queue.getState().status).toBe("idle");
    expect(batches).toHaveLength(0);
  });

  it("translates the backlog in batches of 16 and completes", async () => {
    const keys = Array.from({ length: 20 }, (_, i) => `t${i}`);
    const { queue, batches, resolved } = makeQueue({ backlog: keys });
    queue.configure(ready);
    await vi.runAllTimersAsync();
    expect(batches.map((b) => b.length)).toEqual([16, 4]);
    expect(resolved.size).toBe(20);
    expect(queue.getState()).toMatchObject({
      status: "completed",
      completedCount: 20,
      pendingCount: 0,
      progressPercent: 100,
      lastBatch: { seq: 2 },
    });
    expect(queue.getState().lastBatch!.sample).toHaveLength(4);
  });

  it("pauses for the user and for a running analysis", async () => {
    const { queue, batches } = makeQueue({ backlog: ["a"] });
    queue.pause();
    queue.configure(ready);
    await vi.runAllTimersAsync();
    expect(queue.getState().status).toBe("paused_by_user");
    queue.resume();
    queue.setVisionBusy(true);
    await vi.runAllTimersAsync();
    expect(queue.getState().status).toBe("paused_by_vision");
    expect(batches).toHaveLength(0);
    queue.setVisionBusy(false);
    await vi.runAllTimersAsync();
    expect(queue.getState().status).toBe("completed");
  });

  it("gives a tag up after three skipped attempts until retryFailed", async () => {
    const { queue, batches } = makeQueue({
      backlog: ["hard", "easy"],
      translateBatch: async (keys) => {
        batches.push(keys);
        return new Map(keys.filter((k) => k !== "hard").map((k) => [k, "x"]));
      },
    });
    queue.configure(ready);
    await vi.runAllTimersAsync();
    expect(batches.filter((b) => b.includes("hard"))).toHaveLength(3);
    expect(queue.getState()).toMatchObject({ status: "completed", failedCount: 1 });
    queue.retryFailed();
    expect(queue.getState().failedCount).toBe(0);
    await vi.runAllTimersAsync();
    expect(batches.filter((b) => b.includes("hard"))).toHaveLength(6);
  });

  it("waits idle when the model cannot be reached, keeping the backlog", async () => {
    const { queue, batches } = makeQueue({ backlog: ["a", "b"], canTranslateNow: () => false });
    queue.configure(ready);
    await vi.advanceTimersByTimeAsync(10);
    expect(queue.getState()).toMatchObject({ status: "idle", pendingCount: 2 });
    expect(batches).toHaveLength(0);
  });

  it("marks a stop on a failed model call as stalled until a batch goes through or it is switched off", async () => {
    let answering = false;
    const { queue } = makeQueue({
      backlog: ["a", "b"],
      translateBatch: async (keys) => {
        if (!answering) throw new Error("connection refused");
        return new Map(keys.map((k) => [k, "x"]));
      },
    });
    queue.configure(ready);
    await vi.advanceTimersByTimeAsync(10);
    expect(queue.getState()).toMatchObject({ status: "idle", pendingCount: 2, stalled: true });
    answering = true;
    queue.retryFailed();
    await vi.runAllTimersAsync();
    expect(queue.getState()).toMatchObject({ status: "completed", completedCount: 2, stalled: false });

    answering = false;
    queue.requeue(["a"], "ko");
    await vi.advanceTimersByTimeAsync(10);
    expect(queue.getState().stalled).toBe(true);
    queue.configure({ ...ready, enabled: false });
    expect(queue.getState()).toMatchObject({ status: "idle", stalled: false });
  });

  it("puts prioritised keys at the front and starts a new generation on a language change", async () => {
    const purged: string[] = [];
    const { queue, batches } = makeQueue({
      backlog: ["a", "b"],
      purgeInvalid: async (lang) => purged.push(lang),
    });
    queue.pause();
    queue.configure(ready);
    expect(queue.prioritize(["z"], "ja")).toEqual([]);
    expect(queue.prioritize(["z"], "ko")).toEqual(["z"]);
    queue.resume();
    await vi.runAllTimersAsync();
    expect(batches[0]![0]).toBe("z");
    queue.configure({ ...ready, language: "ja" });
    expect(queue.getState()).toMatchObject({ completedCount: 0, lastBatch: null });
    await vi.runAllTimersAsync();
    expect(purged).toEqual(["ko", "ja"]);
  });

  it("resolves a built-in tag without a model call and counts it done", async () => {
    const resolvedHow: string[] = [];
    const { queue, batches } = makeQueue({
      backlog: ["golden hour"],
      resolveStatic: (key) => (key === "golden hour" ? "골든아워" : null),
      onResolved: (map, how) => resolvedHow.push(`${[...map.keys()].join()}:${how}`),
    });
    queue.configure(ready);
    await vi.runAllTimersAsync();
    expect(resolvedHow).toEqual(["golden hour:static"]);
    expect(batches).toHaveLength(0);
    expect(queue.getState()).toMatchObject({ status: "completed", pendingCount: 0 });
  });

  it("a reset tag, even one given up, goes to the front of the next batch", async () => {
    const { queue, batches } = makeQueue({
      backlog: ["a", "b", "reset"],
      translateBatch: async (keys) => {
        batches.push(keys);
        return new Map(keys.filter((k) => k !== "reset" || batches.length > 3).map((k) => [k, "x"]));
      },
    });
    queue.configure(ready);
    await vi.runAllTimersAsync();
    expect(queue.getState().failedCount).toBe(1);
    expect(queue.isQueued("reset")).toBe(false);
    queue.requeue(["reset"], "ko");
    expect(queue.getState().failedCount).toBe(0);
    await vi.runAllTimersAsync();
    expect(batches.at(-1)).toEqual(["reset"]);
    expect(queue.getState()).toMatchObject({ status: "completed", failedCount: 0 });
  });

  it.each([
    [0, 0, 0],
    [5, 0, 100],
    [1, 2, 33.3],
    [2, 1, 66.6],
  ])("progressPercent(%d, %d) = %d", (completed, pending, percent) => {
    expect(progressPercent(completed, pending)).toBe(percent);
  });
});
