import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { classifyConnectionError } from "../connectionErrors";
import { exhaustedModels, modelsTriedOf, restingUntil, runWithModelFallback } from "./modelFallback";

const failure = (statusCode: number, message: string, responseBody = "") =>
  Object.assign(new Error(message), { statusCode, responseBody });

/** An attempt that answers per model: an error to throw, "hang" to never answer, or a result. */
function scripted(script: Record<string, unknown>) {
  const tried: string[] = [];
  const attempt = async (model: string, signal: AbortSignal) => {
    tried.push(model);
    const step = script[model];
    if (step === "hang") {
      return new Promise<string>((_, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    }
    if (step instanceof Error) throw step;
    return `answer of ${model}`;
  };
  return { attempt, tried };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-12-17T04:00:00Z"));
  exhaustedModels.clear();
  restingUntil.clear();
});
afterEach(() => vi.useRealTimers());

describe("runWithModelFallback", () => {
  it("rests a model out of its daily quota, and the model the error names, then tries the next", async () => {
    const perDay = failure(429, "Quota exceeded for GenerateRequestsPerDay, model: gemini-3.6-flash");
    const run = scripted({ "gemini-3.8-flash": perDay });
    const result = await runWithModelFallback(
      ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
      run.attempt,
    );
    expect(result).toBe("answer of gemini-3.5-flash");
    expect(run.tried).toEqual(["gemini-3.8-flash", "gemini-3.5-flash"]);
    expect(restingUntil.get("gemini-3.6-flash")).toBe(Date.now() + 24 * 60 * 60 * 1000);
  });

  it("sets a timed-out model aside for later runs; with every model aside it tries them all again", async () => {
    const slow = scripted({ a: "hang" });
    const first = runWithModelFallback(["a", "b"], slow.attempt);
    await vi.advanceTimersByTimeAsync(120_000);
    await expect(first).resolves.toBe("answer of b");
    expect(exhaustedModels.has("a")).toBe(true);

    const next = scripted({});
    await runWithModelFallback(["a", "b"], next.attempt);
    expect(next.tried).toEqual(["b"]);

    exhaustedModels.add("b");
    const again = scripted({});
    await runWithModelFallback(["a", "b"], again.attempt);
    expect(again.tried).toEqual(["a"]);
  });

  it("marks the error all-models-busy when every model was overloaded, and lists the models tried", async () => {
    const run = scripted({ a: failure(503, "overloaded"), b: failure(503, "overloaded") });
    const error = await runWithModelFallback(["a", "b"], run.attempt).catch((e: unknown) => e);
    expect(classifyConnectionError(error)?.kind).toBe("allModelsBusy");
    expect(modelsTriedOf(error)).toEqual(["a", "b"]);
    expect(restingUntil.get("a")).toBe(Date.now() + 5 * 60 * 1000);
  });

  it("does not call it busy when one model failed for another reason", async () => {
    const run = scripted({ a: failure(503, "overloaded"), b: failure(400, "bad image") });
    const error = await runWithModelFallback(["a", "b"], run.attempt).catch((e: unknown) => e);
    expect((error as Error).message).toBe("bad image");
    expect(classifyConnectionError(error)).toBeNull();
  });

  it("stops at a short rate limit so the run queue can retry the whole run", async () => {
    const run = scripted({ a: failure(429, "Too Many Requests") });
    await expect(runWithModelFallback(["a", "b"], run.attempt)).rejects.toThrow("Too Many Requests");
    expect(run.tried).toEqual(["a"]);
  });

  it("retires a model that is not found and tries the model the service suggests first", async () => {
    const run = scripted({
      "gemini-3.8-flash": failure(404, "models/gemini-3.8-flash is not found. Please use models/gemini-3.9-flash instead"),
    });
    await expect(runWithModelFallback(["gemini-3.8-flash", "gemini-3.5-flash"], run.attempt)).resolves.toBe(
      "answer of gemini-3.9-flash",
    );
    expect(exhaustedModels.has("gemini-3.8-flash")).toBe(true);
  });

  it("sets aside a model with no quota at all", async () => {
    const run = scripted({ a: failure(429, "Quota exceeded, limit: 0") });
    await runWithModelFallback(["a", "b"], run.attempt);
    expect(exhaustedModels.has("a")).toBe(true);
  });

  it("ends with the cancellation error when the user cancels", async () => {
    const cancel = new AbortController();
    const run = scripted({ a: "hang" });
    const result = runWithModelFallback(["a", "b"], run.attempt, { cancelSignal: cancel.signal });
    await vi.advanceTimersByTimeAsync(10);
    cancel.abort();
    await expect(result).rejects.toMatchObject({ name: "AbortError", message: "The operation was cancelled." });
    expect(run.tried).toEqual(["a"]);
    expect(exhaustedModels.size).toBe(0);
  });
});
