import { afterEach, describe, expect, it, vi } from "vitest";

import { TranslationBreaker } from "./translationBreaker";

afterEach(() => vi.restoreAllMocks());

describe("TranslationBreaker", () => {
  it("rests failed tags for five minutes and pauses translation for two after three failed calls in a row", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let now = 0;
    const breaker = new TranslationBreaker(() => now);
    breaker.recordFailure(["a"], "qwen");
    breaker.recordFailure(["b"], "qwen");
    expect(breaker.isOpen()).toBe(false);
    expect([breaker.isCoolingDown("a"), breaker.isCoolingDown("c")]).toEqual([true, false]);
    breaker.recordFailure(["c"], "qwen");
    expect(breaker.isOpen()).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      'Local Ollama tag translation disabled for 2 minutes after 3 consecutive failed calls. Is Ollama running, and is the translation model ("qwen") installed? Check Settings > AI Settings > Tag Translation.',
    );
    now = 2 * 60_000;
    expect(breaker.isOpen()).toBe(false);
    expect(breaker.isCoolingDown("a")).toBe(true);
    now = 5 * 60_000;
    expect(breaker.isCoolingDown("a")).toBe(false);
  });

  it("a call that translated something breaks the run of failures", () => {
    const breaker = new TranslationBreaker(() => 0);
    breaker.recordFailure(["a"], "m");
    breaker.recordFailure(["a"], "m");
    breaker.recordSuccess();
    breaker.recordFailure(["a"], "m");
    expect(breaker.isOpen()).toBe(false);
    expect(breaker.failedCalls).toBe(1);
  });
});
