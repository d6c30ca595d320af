import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TranslationBreaker } from "./translationBreaker";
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

  it.each([
    ["new tags", (q: BackgroundTranslationQueue) => q.notifyNewTags()],
    ["a refresh", (q: BackgroundTranslationQueue) => q.refresh()],
    ["the end of an analysis", (q: BackgroundTranslationQueue) => (q.setVisionBusy(true), q.setVisionBusy(false))],
    ["a pause and resume", (q: BackgroundTranslationQueue) => (q.pause(), q.resume())],
    ["retrying the failed tags", (q: BackgroundTranslationQueue) => q.retryFailed()],
    ["the same settings again", (q: BackgroundTranslationQueue) => q.configure(ready)],
  ])("after a failed call waits its 60 s, and each tag its 5 minutes, whatever wakes it: %s", async (_name, poke) => {
    const breaker = new TranslationBreaker(() => Date.now());
    let down = true;
    const calls: string[][] = [];
    const { queue, backlog } = makeQueue({
      backlog: ["a", "b"],
      restingKeys: () => breaker.restingKeys(),
      translateBatch: async (keys) => {
        calls.push(keys);
        if (down) {
          breaker.recordFailure(keys, "m");
          throw new Error("connection refused");
        }
        return new Map(keys.map((k) => [k, "x"]));
      },
    });
    queue.configure(ready);
    await vi.advanceTimersByTimeAsync(10);
    expect(calls).toEqual([["a", "b"]]);

    // Every kind of wake in the next minute sends nothing.
    for (let i = 0; i < 8; i += 1) {
      poke(queue);
      await vi.advanceTimersByTimeAsync(7_000);
    }
    expect(calls).toHaveLength(1);

    // After the minute a new tag goes out, but not the resting ones.
    await vi.advanceTimersByTimeAsync(5_000);
    backlog.add("c");
    down = false;
    queue.notifyNewTags();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls).toEqual([["a", "b"], ["c"]]);
    expect(queue.getState().status).toBe("waiting_retry");
    poke(queue);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(2);

    // Their 5 minutes over, the resting tags go first.
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(calls.at(-1)).toEqual(["a", "b"]);
    expect(queue.getState()).toMatchObject({ status: "completed", completedCount: 3 });
  });

  it("holds a minute after a failed call even for tags that are not resting", async () => {
    const calls: string[][] = [];
    const { queue } = makeQueue({
      backlog: ["a"],
      translateBatch: async (keys) => {
        calls.push(keys);
        throw new Error("connection refused");
      },
    });
    queue.configure(ready);
    await vi.advanceTimersByTimeAsync(10);
    for (let i = 0; i < 8; i += 1) {
      queue.notifyNewTags();
      queue.refresh();
      await vi.advanceTimersByTimeAsync(7_000);
    }
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toHaveLength(2);
  });

  it("lifts the hold for another model", async () => {
    let down = true;
    const calls: string[][] = [];
    const { queue } = makeQueue({
      backlog: ["a"],
      translateBatch: async (keys) => {
        calls.push(keys);
        if (down) throw new Error("connection refused");
        return new Map(keys.map((k) => [k, "x"]));
      },
    });
    queue.configure(ready);
    await vi.advanceTimersByTimeAsync(10);
    down = false;
    queue.configure({ ...ready, model: "other" });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(calls).toEqual([["a"], ["a"]]);
    expect(queue.getState().status).toBe("completed");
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
