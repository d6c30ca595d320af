// The page's one error-reporting client. Reports leave the device only when
// the user has opted in (a user's own bug report is sent on request), only
// after redaction, and only when this build has a collector configured.

import { REDACTED, cutText, redactText, sanitizeMetadata } from "./redact";

export type ReportLevel = "fatal" | "error" | "warn" | "info";
export type ReportContext = Record<string, unknown>;
export type Consent = "unknown" | "granted" | "denied";

/** Where reports go; absent in a build without a collector. */
export interface CollectorConfig {
  url: string;
  projectKey: string;
}

export interface ReportBody {
  message: string;
  stack?: string;
  level: ReportLevel;
  platform?: string;
  app_version?: string;
  user_anonymous_id?: string;
  device_info: string;
  metadata: Record<string, unknown>;
}

export interface ErrorReporterOptions {
  collector?: CollectorConfig | null;
  /** Posts one report; answers whether the collector took it. */
  post?: (collector: CollectorConfig, body: ReportBody) => Promise<boolean>;
  /** Development builds log instead of sending. */
  development?: boolean;
  storage?: Pick<Storage, "getItem" | "setItem"> | null;
  target?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
  now?: () => number;
}

const MAX_QUEUED = 20;
const MAX_SENT = 30;
const MAX_SAME_MESSAGE = 5;
const COLLECTOR_WAIT_MS = 1500;
const MESSAGE_LIMIT = 1000;
const STACK_LIMIT = 6000;
const USER_REPORT_LIMIT = 2000;
export const ANON_ID_STORAGE_KEY = "tessel-watch:anon";

const IGNORED_NAMES = new Set([
  "AbortError",
  "SyncAbortedError",
  "SyncAlreadyRunningError",
  "NeedsUnlockError",
  "NeedsPassphraseError",
  "SignInTimeoutError",
  "SignInDeniedError",
]);

function textOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** Failures that are the user's own choice, or noise, and never worth a report. */
export function isNeverReported(error: unknown): boolean {
  if (error instanceof Error && IGNORED_NAMES.has(error.name)) return true;
  const message = textOf(error);
  return (
    message.startsWith("ResizeObserver loop") ||
    /^Script error\.?$/.test(message) ||
    message.startsWith("secure storage locked:") ||
    /user cancell?ed the operation/i.test(message)
  );
}

function firstLine(message: string): string {
  const line = (message.split(/\r?\n/, 1)[0] ?? "").trim();
  return line.length > 160 ? `${line.slice(0, 160).trimEnd()}...` : line;
}

function numericStatus(error: object): number | undefined {
  const record = error as { statusCode?: unknown; status?: unknown };
  if (typeof record.statusCode === "number") return record.statusCode;
  if (typeof record.status === "number") return record.status;
  return undefined;
}

/** The report message of a captured value, before redaction. */
export function reportMessage(error: unknown): string {
  if (!(error instanceof Error)) return textOf(error);
  const line = firstLine(error.message);
  if (error.name === "AI_APICallError") {
    const status = numericStatus(error);
    return `[${error.name}${status !== undefined ? ` ${status}` : ""}] ${line}`;
  }
  return line === "" ? `[${error.name}]` : `[${error.name}] ${line}`;
}

function originAndPath(url: unknown): string | undefined {
  if (typeof url !== "string") return undefined;
  try {
    const parsed = new URL(url);
    return parsed.origin + parsed.pathname;
  } catch {
    return undefined;
  }
}

function errorDetails(error: unknown): Record<string, unknown> {
  if (!(error instanceof Error)) return {};
  const details: Record<string, unknown> = { errorName: error.name };
  const status = numericStatus(error);
  if (status !== undefined) details.statusCode = status;
  const causes: string[] = [];
  let cause = (error as { cause?: unknown }).cause;
  while (cause !== undefined && cause !== null && causes.length < 3) {
    causes.push(cause instanceof Error ? `${cause.name}: ${cause.message}` : textOf(cause));
    cause = cause instanceof Error ? (cause as { cause?: unknown }).cause : undefined;
  }
  if (causes.length > 0) details.causes = causes;
  if (error.name === "AI_APICallError") {
    const api = error as Error & { url?: unknown; responseBody?: unknown; cause?: unknown };
    const apiDetails: Record<string, unknown> = { message: error.message };
    if (status !== undefined) apiDetails.statusCode = status;
    const url = originAndPath(api.url);
    if (url !== undefined) apiDetails.url = url;
    if (typeof api.responseBody === "string" && api.responseBody !== "") apiDetails.responseBody = api.responseBody;
    if (api.cause !== undefined) apiDetails.cause = textOf(api.cause);
    details.apiErrorDetails = apiDetails;
  }
  return details;
}

export interface RuntimeContext {
  platform?: string;
  appVersion?: string;
  osVersion?: string | null;
  arch?: string;
  webviewVersion?: string | null;
  totalRamGb?: number;
  [key: string]: unknown;
}

function archLabel(arch: string | undefined): string | undefined {
  if (arch === "aarch64") return "arm64";
  if (arch === "x86_64") return "x64";
  return arch;
}

// A browser's own token comes before the ones it carries for compatibility
// (Edge and Opera also say "Chrome/", Chrome also says "Safari/").
const BROWSERS: readonly [RegExp, string][] = [
  [/\bEdg(?:e|A|iOS)?\/([\d.]+)/, "Edge"],
  [/\bOPR\/([\d.]+)/, "Opera"],
  [/\bFirefox\/([\d.]+)/, "Firefox"],
  [/\bChromium\/([\d.]+)/, "Chromium"],
  [/\b(?:HeadlessChrome|Chrome)\/([\d.]+)/, "Chrome"],
  [/\bVersion\/([\d.]+).*\bSafari\//, "Safari"],
];

/**
 * The engine the page runs in. The window host tells its WebKitGTK version
 * (the user agent of WebKitGTK looks like Safari's); in the browser host it
 * is the browser named by its user agent.
 */
function engineLabel(runtime: RuntimeContext, userAgent: string): string | undefined {
  const webkit = /AppleWebKit\/([\d.]+)/.exec(userAgent)?.[1];
  if (runtime.webviewVersion) {
    return webkit ? `WebKitGTK ${runtime.webviewVersion} (AppleWebKit ${webkit})` : `WebKitGTK ${runtime.webviewVersion}`;
  }
  for (const [pattern, name] of BROWSERS) {
    const version = pattern.exec(userAgent)?.[1];
    if (version) return `${name} ${version}`;
  }
  return webkit ? `AppleWebKit ${webkit}` : undefined;
}

/** One line about the machine and the engine the page runs in. */
export function deviceInfo(runtime: RuntimeContext, userAgent: string): string {
  const parts: string[] = [];
  const os = [runtime.platform, runtime.osVersion].filter((p): p is string => !!p).join(" ");
  const arch = archLabel(runtime.arch);
  parts.push(`${os === "" ? "Unknown OS" : os}${arch ? ` (${arch})` : ""}`);
  const engine = engineLabel(runtime, userAgent);
  if (engine) parts.push(engine);
  if (typeof runtime.totalRamGb === "number" && runtime.totalRamGb !== 0) {
    parts.push(`${runtime.totalRamGb} GB RAM`);
  }
  return parts.join(" · ");
}

async function defaultPost(collector: CollectorConfig, body: ReportBody): Promise<boolean> {
  const response = await fetch(collector.url, {
    method: "POST",
    keepalive: true,
    headers: { "content-type": "application/json", "x-project-key": collector.projectKey },
    body: JSON.stringify(body),
  });
  return response.ok;
}

/** The collector this build was configured with, if any. */
function configuredCollector(): CollectorConfig | null {
  const env = import.meta.env as Record<string, string | undefined>;
  const url = env.VITE_ERROR_COLLECTOR_URL?.trim();
  const projectKey = env.VITE_ERROR_COLLECTOR_PROJECT_KEY?.trim();
  return url && projectKey ? { url, projectKey } : null;
}

function randomId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : Math.random().toString(16).slice(2);
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

interface PendingReport {
  message: string;
  stack?: string;
  level: ReportLevel;
  metadata: Record<string, unknown>;
}

export function createErrorReporter(options: ErrorReporterOptions = {}) {
  const collector = options.collector === undefined ? configuredCollector() : options.collector;
  const post = options.post ?? defaultPost;
  const development = options.development ?? (import.meta.env.DEV && !import.meta.env.VITEST);
  const storage =
    options.storage !== undefined ? options.storage : typeof localStorage !== "undefined" ? localStorage : null;
  const target = options.target !== undefined ? options.target : typeof window !== "undefined" ? window : null;
  const now = options.now ?? (() => Date.now());
  const createdAt = now();

  let consent: Consent = "unknown";
  let listening = false;
  let runtime: RuntimeContext = {};
  let contextCollector: (() => unknown) | null = null;
  let queue: PendingReport[] = [];
  let sentCount = 0;
  const sentPerMessage = new Map<string, number>();
  const seen = new WeakSet<object>();

  const onError = (event: Event) => {
    const errorEvent = event as ErrorEvent;
    capture(errorEvent.error ?? errorEvent.message, { source: "window.onerror" });
  };
  const onRejection = (event: Event) => {
    capture((event as PromiseRejectionEvent).reason, { source: "unhandledrejection" });
  };

  function listen(on: boolean) {
    if (target === null || listening === on) return;
    listening = on;
    if (on) {
      target.addEventListener("error", onError);
      target.addEventListener("unhandledrejection", onRejection);
    } else {
      target.removeEventListener("error", onError);
      target.removeEventListener("unhandledrejection", onRejection);
    }
  }

  function anonymousId(): string | undefined {
    if (storage === null) return undefined;
    try {
      let id = storage.getItem(ANON_ID_STORAGE_KEY);
      if (!id) {
        id = `anon-${randomId()}`;
        storage.setItem(ANON_ID_STORAGE_KEY, id);
      }
      return id;
    } catch {
      return undefined;
    }
  }

  function baseContext(): Record<string, unknown> {
    const context: Record<string, unknown> = {};
    if (typeof navigator !== "undefined" && typeof navigator.onLine === "boolean") context.isOnline = navigator.onLine;
    context.sessionDurationSec = Math.floor((now() - createdAt) / 1000);
    if (typeof navigator !== "undefined" && navigator.language) context.locale = navigator.language;
    return context;
  }

  async function buildBody(report: PendingReport): Promise<ReportBody> {
    const { platform, appVersion, ...rest } = runtime;
    let app: unknown;
    if (contextCollector !== null) {
      const collect = contextCollector;
      app = await withTimeout(Promise.resolve().then(() => collect()), COLLECTOR_WAIT_MS);
    }
    const userAgent = typeof navigator !== "undefined" ? navigator.userAgent : "";
    const metadata: Record<string, unknown> = {
      ...rest,
      userAgent,
      environment: "production",
      ...(app !== undefined ? { app } : {}),
      ...report.metadata,
    };
    const body: ReportBody = {
      message: report.message,
      level: report.level,
      device_info: deviceInfo(runtime, userAgent),
      metadata: sanitizeMetadata(metadata),
    };
    if (report.stack !== undefined) body.stack = report.stack;
    if (typeof platform === "string") body.platform = platform;
    if (typeof appVersion === "string") body.app_version = appVersion;
    const id = anonymousId();
    if (id !== undefined) body.user_anonymous_id = id;
    return body;
  }

  function userReport(text: string): PendingReport {
    return {
      message: "User bug report",
      level: "warn",
      metadata: {
        occurredAt: new Date(now()).toISOString(),
        ...baseContext(),
        source: "manual-report",
        userReport: redactText(text, USER_REPORT_LIMIT),
      },
    };
  }

  async function deliver(report: PendingReport): Promise<boolean> {
    try {
      if (collector === null) return false;
      const body = await buildBody(report);
      return await post(collector, body);
    } catch {
      return false;
    }
  }

  function send(report: PendingReport) {
    if (development) {
      console.info(`[telemetry] not sent (development): ${report.message}`);
      return;
    }
    const sameMessage = sentPerMessage.get(report.message) ?? 0;
    if (sentCount >= MAX_SENT || sameMessage >= MAX_SAME_MESSAGE) return;
    sentCount += 1;
    sentPerMessage.set(report.message, sameMessage + 1);
    void deliver(report);
  }

  function capture(error: unknown, context: ReportContext = {}, level: ReportLevel = "error") {
    try {
      if (consent === "denied") return;
      if (error !== null && typeof error === "object") {
        if (seen.has(error)) return;
        seen.add(error);
      }
      if (isNeverReported(error)) return;
      const stack = error instanceof Error && error.stack ? redactText(error.stack, STACK_LIMIT) : undefined;
      const report: PendingReport = {
        message: redactText(reportMessage(error), MESSAGE_LIMIT),
        level,
        metadata: {
          occurredAt: new Date(now()).toISOString(),
          ...baseContext(),
          ...errorDetails(error),
          ...context,
        },
      };
      if (stack !== undefined) report.stack = stack;
      if (consent === "granted") send(report);
      else if (queue.length < MAX_QUEUED) queue.push(report);
    } catch {
      // Reporting never raises into the application.
    }
  }

  return {
    init(): void {
      if (consent !== "denied") listen(true);
    },
    setEnabled(enabled: boolean): void {
      if (enabled) {
        consent = "granted";
        listen(true);
        const waiting = queue;
        queue = [];
        for (const report of waiting) send(report);
      } else {
        consent = "denied";
        listen(false);
        queue = [];
      }
    },
    setContext(context: RuntimeContext): void {
      runtime = { ...runtime, ...context };
    },
    setContextCollector(collect: (() => unknown) | null): void {
      contextCollector = collect;
    },
    captureException: capture,
    /** Sends the user's own report at once, whatever the consent; true when the collector took it. */
    async sendUserReport(text: string): Promise<boolean> {
      try {
        return await deliver(userReport(text));
      } catch {
        return false;
      }
    },
    /**
     * The user's report as this build would send it (the same body, redacted
     * alike), as text to pass on by hand where no collector is configured.
     */
    async copyableUserReport(text: string): Promise<string> {
      return JSON.stringify(await buildBody(userReport(text)), null, 2);
    },
    /** For the settings page: whether this build can send reports at all. */
    get hasCollector(): boolean {
      return collector !== null;
    },
    get consent(): Consent {
      return consent;
    },
    get queuedCount(): number {
      return queue.length;
    },
  };
}

export type ErrorReporter = ReturnType<typeof createErrorReporter>;

export const errorReporter: ErrorReporter = createErrorReporter();

/** Hands an error to the page's reporter; never throws. */
export function captureException(error: unknown, context?: ReportContext, level?: ReportLevel): void {
  errorReporter.captureException(error, context, level);
}

export { REDACTED };
export { cutText };
