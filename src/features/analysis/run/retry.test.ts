import { APICallError } from "ai";
import { describe, expect, it } from "vitest";

import { classifyRetryable, retryAfterFromError, retryBackoff } from "./retry";

function apiError(statusCode: number | undefined, options: { message?: string; body?: string; headers?: Record<string, string> } = {}) {
  return new APICallError({
    message: options.message ?? `HTTP ${statusCode}`,
    url: "http://127.0.0.1/v1",
    requestBodyValues: {},
    statusCode,
    responseBody: options.body,
    responseHeaders: options.headers,
  });
}

describe("classifyRetryable", () => {
  it.each([
    ["429", apiError(429), "rate_limited"],
    ["429 with a daily quota in the body", apiError(429, { body: '{"quotaId":"GenerateRequestsPerDayPerProject"}' }), null],
    ["503", apiError(503), "unavailable"],
    ["529", apiError(529), "unavailable"],
    ["400", apiError(400, { message: "service unavailable" }), null],
    ["a fetch TypeError", new TypeError("fetch failed"), "network"],
    ["the SDK's connection failure", apiError(undefined, { message: "Cannot connect to API: ECONNREFUSED" }), "network"],
    ["429 in the message only", new Error("got 429 from upstream"), "rate_limited"],
    ["too many requests", new Error("Too Many Requests"), "rate_limited"],
    ["503 in the message only", new Error("upstream said 503"), "unavailable"],
    ["an abort", Object.assign(new Error("stopped"), { name: "AbortError" }), null],
    ["an aborted request text", new TypeError("The operation was aborted"), null],
    ["a schema failure", new Error("No object generated"), null],
  ])("%s", (_label, error, expected) => {
    expect(classifyRetryable(error)).toBe(expected);
  });
});

describe("retryAfterFromError", () => {
  const now = Date.parse("2026-12-17T04:00:00Z");
  it.each([
    ["retry-after-ms", apiError(429, { headers: { "retry-after-ms": "1500" } }), 1500],
    ["retry-after seconds, any case", apiError(429, { headers: { "Retry-After": "7" } }), 7000],
    ["retry-after date", apiError(429, { headers: { "retry-after": "Thu, 17 Dec 2026 04:00:30 GMT" } }), 30_000],
    ["retry-after date in the past", apiError(429, { headers: { "retry-after": "Thu, 17 Dec 2026 03:00:00 GMT" } }), 0],
    ["retryDelay in the body", apiError(429, { body: '{"error":{"details":[{"retryDelay":"12.5s"}]}}' }), 12_500],
    ["nothing given", apiError(429), null],
  ])("%s", (_label, error, expected) => {
    expect(retryAfterFromError(error, now)).toBe(expected);
  });
});

describe("retryBackoff", () => {
  it("grows about 3 s, 6 s, 12 s around the middle of the jitter and caps at 60 s", () => {
    const middle = () => 0.5;
    expect([0, 1, 2, 10].map((n) => retryBackoff(n, new Error("x"), middle))).toEqual([3000, 6000, 12000, 60000]);
    expect(retryBackoff(0, new Error("x"), () => 0)).toBe(2400);
  });

  it("follows the service's delay, capped at a minute", () => {
    expect(retryBackoff(2, apiError(429, { headers: { "retry-after": "7" } }))).toBe(7000);
    expect(retryBackoff(0, apiError(429, { headers: { "retry-after": "600" } }))).toBe(60000);
  });
});
