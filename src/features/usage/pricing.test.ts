import { describe, expect, it } from "vitest";
import {
  estimateCost,
  featureShare,
  formatDollars,
  formatLatency,
  lookupPrice,
  periodStart,
  tokenCost,
} from "./pricing";

describe("price table", () => {
  it.each([
    ["openai", "gpt-4o-mini-2024-07-18", { input: 0.15, output: 0.6 }, false],
    ["openai", "GPT-4o", { input: 2.5, output: 10 }, false],
    ["openai", "gpt-5", { input: 2.5, output: 10 }, true],
    ["anthropic", "claude-haiku-4-5", { input: 1, output: 5 }, false],
    ["anthropic", "claude-haiku-5-5", { input: 0.1, output: 0.5 }, false],
    ["gemini", "gemini-pro-flash", { input: 0.3, output: 2.5 }, false],
    ["gemini", "gemini-2.5-pro", { input: 1.25, output: 5 }, false],
  ])("%s %s", (provider, model, price, approximate) => {
    expect(lookupPrice(provider, model)).toEqual({ kind: "priced", price, approximate });
  });

  it("knows free and unpriced providers", () => {
    expect(lookupPrice("ollama", "x").kind).toBe("free");
    expect(lookupPrice("custom", "x").kind).toBe("unpriced");
    expect(lookupPrice("mistral", "x").kind).toBe("unpriced");
  });

  it("costs a million tokens each way on gpt-4o at $12.50", () => {
    expect(formatDollars(tokenCost(1_000_000, 1_000_000, { input: 2.5, output: 10 }))).toBe("$12.50");
  });
});

describe("estimates and formats", () => {
  it("flags what the estimate leaves out", () => {
    const row = (provider: string) => ({ provider, modelName: "m", promptTokens: 1, completionTokens: 1 });
    expect(estimateCost([row("ollama")])).toMatchObject({ total: 0, local: true, cloud: false });
    expect(estimateCost([row("custom"), row("mistral")])).toMatchObject({ unpriced: true, unestimated: true, cloud: true });
  });

  it.each([
    [0, "$0.00"],
    [0.004, "$0.0040"],
    [0.01, "$0.01"],
    [12.345, "$12.35"],
  ])("formatDollars(%d)", (amount, text) => {
    expect(formatDollars(amount)).toBe(text);
  });

  it.each([
    [null, "—"],
    [0, "—"],
    [1234, "1.2s"],
    [999.6, "1000ms"],
  ])("formatLatency(%j)", (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });

  it.each([
    [0, 100, "0%"],
    [4, 1000, null],
    [500, 1000, "50%"],
  ])("featureShare(%d of %d)", (tokens, total, text) => {
    expect(featureShare(tokens, total)).toBe(text);
  });

  it("starts this month at local midnight of its first day, sent as UTC", () => {
    const now = new Date(2026, 2, 1, 0, 30);
    const expected = new Date(2026, 2, 1, 0, 0).toISOString().slice(0, 19).replace("T", " ");
    expect(periodStart("month", now)).toBe(expected);
    expect(periodStart("all", now)).toBeNull();
  });
});
