import { describe, expect, it, vi } from "vitest";
import { createErrorReporter, deviceInfo, reportMessage, type ReportBody } from "./errorReporter";
import { redactText, sanitizeMetadata } from "./redact";

function setup(options: { collector?: null } = {}) {
  const posted: ReportBody[] = [];
  const listeners = new Map<string, EventListener>();
  const target = {
    addEventListener: (type: string, listener: EventListener) => listeners.set(type, listener),
    removeEventListener: (type: string) => listeners.delete(type),
  } as unknown as Window;
  let answer: boolean | Error = true;
  const reporter = createErrorReporter({
    collector: options.collector === null ? null : { url: "https://collector.test/api/v1/events", projectKey: "k" },
    post: async (_collector, body) => {
      posted.push(body);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    development: false,
    storage: null,
    target,
  });
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { reporter, posted, listeners, flush, answer: (a: boolean | Error) => (answer = a) };
}

describe("consent", () => {
  it("holds reports until opted in, then sends them", async () => {
    const { reporter, posted, flush } = setup();
    reporter.init();
    reporter.captureException(new Error("early"));
    await flush();
    expect(posted).toHaveLength(0);
    reporter.setEnabled(true);
    await flush();
    expect(posted.map((b) => b.message)).toEqual(["[Error] early"]);
  });

  it("drops held reports and stops listening when opted out", async () => {
    const { reporter, posted, listeners, flush } = setup();
    reporter.init();
    expect(listeners.has("unhandledrejection")).toBe(true);
    reporter.captureException(new Error("early"));
    reporter.setEnabled(false);
    expect(listeners.size).toBe(0);
    reporter.captureException(new Error("late"));
    reporter.setEnabled(true);
    await flush();
    expect(posted).toHaveLength(0);
  });

  it("holds at most 20 reports", async () => {
    const { reporter, posted, flush } = setup();
    for (let i = 0; i < 25; i += 1) reporter.captureException(new Error(`e${i}`));
    reporter.setEnabled(true);
    await flush();
    expect(posted).toHaveLength(20);
  });
});

describe("capturing", () => {
  it("handles one error object once, and caps repeats and totals", async () => {
    const { reporter, posted, flush } = setup();
    reporter.setEnabled(true);
    const error = new Error("once");
    reporter.captureException(error);
    reporter.captureException(error);
    for (let i = 0; i < 7; i += 1) reporter.captureException(new Error("same"));
    for (let i = 0; i < 40; i += 1) reporter.captureException(new Error(`n${i}`));
    await flush();
    expect(posted.filter((b) => b.message === "[Error] once")).toHaveLength(1);
    expect(posted.filter((b) => b.message === "[Error] same")).toHaveLength(5);
    expect(posted).toHaveLength(30);
  });

  const named = (name: string, message = "x") => Object.assign(new Error(message), { name });
  it.each([
    ["a stopped sync", named("SyncAbortedError")],
    ["a cancelled call", named("AbortError")],
    ["a sign-in time-out", named("SignInTimeoutError")],
    ["a locked store", new Error("secure storage locked: user declined")],
    ["a cancelled prompt", new Error("The User Cancelled The Operation.")],
    ["a cross-origin script error", "Script error."],
    ["a resize observer loop", new Error("ResizeObserver loop limit exceeded")],
  ])("never reports %s", async (_name, error) => {
    const { reporter, posted, flush } = setup();
    reporter.setEnabled(true);
    reporter.captureException(error);
    await flush();
    expect(posted).toHaveLength(0);
  });

  it("redacts the message and adds the caller's context and the error's details", async () => {
    const { reporter, posted, flush } = setup();
    reporter.setEnabled(true);
    reporter.setContext({ platform: "linux", appVersion: "1.2.3", arch: "x86_64", totalRamGb: 16 });
    const error = Object.assign(new Error("mail bob@example.com with Bearer abc.def"), { status: 500 });
    reporter.captureException(error, { source: "ipc", backendErrorKind: "io error", totalTokens: 5 }, "warn");
    await flush();
    const body = posted[0]!;
    expect(body.message).toBe("[Error] mail [REDACTED](email) with Bearer [REDACTED]");
    expect(body).toMatchObject({ level: "warn", platform: "linux", app_version: "1.2.3" });
    expect(body.metadata).toMatchObject({
      source: "ipc",
      backendErrorKind: "io error",
      statusCode: 500,
      errorName: "Error",
      totalTokens: "[REDACTED]",
      arch: "x86_64",
      environment: "production",
    });
  });

  it("adds the application context when it comes in time", async () => {
    vi.useFakeTimers();
    try {
      const { reporter, posted } = setup();
      reporter.setEnabled(true);
      reporter.setContextCollector(() => new Promise(() => {}));
      reporter.captureException(new Error("slow"));
      await vi.advanceTimersByTimeAsync(1500);
      expect(posted[0]!.metadata.app).toBeUndefined();
      reporter.setContextCollector(async () => ({ ai: { provider: "gemini" } }));
      reporter.captureException(new Error("fast"));
      await vi.advanceTimersByTimeAsync(0);
      expect(posted[1]!.metadata.app).toEqual({ ai: { provider: "gemini" } });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("user reports", () => {
  it("are sent whatever the consent and answer whether the collector took them", async () => {
    const { reporter, posted, answer } = setup();
    reporter.setEnabled(false);
    await expect(reporter.sendUserReport("it broke")).resolves.toBe(true);
    expect(posted[0]).toMatchObject({ message: "User bug report", level: "warn" });
    expect(posted[0]!.metadata).toMatchObject({ source: "manual-report", userReport: "it broke" });
    answer(false);
    await expect(reporter.sendUserReport("again")).resolves.toBe(false);
    answer(new TypeError("Failed to fetch"));
    await expect(reporter.sendUserReport("offline")).resolves.toBe(false);
  });

  it("answer false when this build has no collector", async () => {
    const { reporter, posted } = setup({ collector: null });
    await expect(reporter.sendUserReport("x".repeat(3000))).resolves.toBe(false);
    expect(posted).toHaveLength(0);
  });
});

describe("redaction", () => {
  it.each([
    ["key=sk-proj-abcdefghijklmnop", "key=[REDACTED]"],
    ["https://x.test/v1?key=AIzaSyABCDEFGHIJK&alt=json", "https://x.test/v1?key=[REDACTED]&alt=json"],
    ['{"api_key": "hunter22", "x": 1}', '{"api_key": "[REDACTED]", "x": 1}'],
    ["token ya29.a0AfH6SMB", "token [REDACTED]"],
    ["refresh 1//0gAbCdEfGhIjKlMn", "refresh [REDACTED]"],
    ["open /Users/alice/Pictures/cat.png: denied", "open [REDACTED](path): denied"],
    ["C:\\Users\\alice\\x.png", "[REDACTED](path)"],
    ["asset://localhost/a.png)", "[REDACTED](path))"],
    ["img data:image/png;base64,iVBORw0KGgo=", "img [REDACTED](data-url)"],
    ["invalid input: secret text\nnext", "invalid input: [REDACTED]\nnext"],
    [
      "Type validation failed: Value: {\"a\":1}. Error message: bad",
      "Type validation failed: Value: [REDACTED]. Error message: bad",
    ],
  ])("%j", (text, expected) => {
    expect(redactText(text)).toBe(expected);
  });

  it("cuts long texts by their key", () => {
    const long = "ab ".repeat(1000);
    const metadata = sanitizeMetadata({ errorStack: long, other: long });
    expect(metadata.errorStack).toBe(`${long.slice(0, 2000)}… (truncated)`);
    expect(metadata.other).toBe(`${long.slice(0, 500)}… (truncated)`);
  });

  it("limits nesting, list length and total size", () => {
    const deep = sanitizeMetadata({ a: { b: { c: { d: { e: { f: 1 } } } } }, list: Array.from({ length: 30 }, (_, i) => i) });
    expect(deep).toEqual({ a: { b: { c: { d: { e: "[depth limit]" } } } }, list: Array.from({ length: 20 }, (_, i) => i) });
    const big = sanitizeMetadata({
      keep: 1,
      many: Array.from({ length: 20 }, () => "b ".repeat(200)),
    });
    expect(big).toEqual({ keep: 1, metadataTruncated: true });
  });
});

describe("messages and device line", () => {
  it.each([
    [Object.assign(new Error("Bad request\nmore"), { name: "AI_APICallError", statusCode: 400 }), "[AI_APICallError 400] Bad request"],
    [Object.assign(new Error(""), { name: "SyncHttpError" }), "[SyncHttpError]"],
    [new Error("x".repeat(200)), `[Error] ${"x".repeat(160)}...`],
    [{ code: 1 }, '{"code":1}'],
    [undefined, "undefined"],
  ])("reportMessage %#", (error, message) => {
    expect(reportMessage(error)).toBe(message);
  });

  const linux = { platform: "linux", osVersion: "6.1", arch: "x86_64", totalRamGb: 16 };
  it.each([
    [
      "the window's WebKitGTK, whose user agent looks like Safari's",
      { ...linux, webviewVersion: "2.48.3" },
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15",
      "linux 6.1 (x64) · WebKitGTK 2.48.3 (AppleWebKit 605.1.15) · 16 GB RAM",
    ],
    [
      "Chromium in the browser host",
      linux,
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.7339.185 Safari/537.36",
      "linux 6.1 (x64) · Chrome 140.0.7339.185 · 16 GB RAM",
    ],
    [
      "headless Chromium",
      linux,
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/140.0.7339.185 Safari/537.36",
      "linux 6.1 (x64) · Chrome 140.0.7339.185 · 16 GB RAM",
    ],
    [
      "Edge",
      linux,
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.3485.54",
      "linux 6.1 (x64) · Edge 140.0.3485.54 · 16 GB RAM",
    ],
    ["Firefox", linux, "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0", "linux 6.1 (x64) · Firefox 140.0 · 16 GB RAM"],
    ["nothing known", {}, "", "Unknown OS"],
  ])("names %s", (_label, runtime, ua, expected) => {
    expect(deviceInfo(runtime, ua)).toBe(expected);
    expect(deviceInfo(runtime, ua)).not.toContain("WebView2");
  });
});
