// Classifying failed calls to model providers, and the masking every error
// text passes before the user sees it in a details box.

import { maskKnownSecrets } from "../../shared/knownSecrets";

export const CONNECTION_ERROR_KINDS = [
  "network",
  "auth",
  "notFound",
  "modelRetired",
  "overloaded",
  "allModelsBusy",
  "rateLimited",
  "dailyQuota",
  "noQuota",
] as const;
export type ConnectionErrorKind = (typeof CONNECTION_ERROR_KINDS)[number];

export interface ConnectionErrorInfo {
  kind: ConnectionErrorKind;
  /** The error chain with paths, keys and tokens masked. */
  detail: string;
}

/** A failed HTTP request, with its status. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string) {
    super(message ?? `HTTP ${status}`);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

/** Set on an error when every model of a fallback chain was unavailable. */
export const ALL_MODELS_BUSY = Symbol.for("corvana.allModelsBusy");

export function markAllModelsBusy<E extends object>(error: E): E {
  (error as Record<symbol, unknown>)[ALL_MODELS_BUSY] = true;
  return error;
}

const DETAIL_LIMIT = 300;
const TRUNCATED = "… (truncated)";

const USER_PATH = /(?:\/(?:Users|home)\/[^\s"'<>):]+|[A-Za-z]:[\\/]Users[\\/][^\s"'<>):]+)/g;
const PROVIDER_KEY = /\b(?:sk-|AIza)[A-Za-z0-9_-]{10,}/g;
const BEARER = /\bBearer\s+[A-Za-z0-9._~+/=-]+/gi;

function maskSecrets(text: string): string {
  return maskKnownSecrets(text)
    .replace(BEARER, "Bearer <redacted-token>")
    .replace(PROVIDER_KEY, "<redacted-key>")
    .replace(USER_PATH, "<path>");
}

function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}${TRUNCATED}` : text;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The error's message with user paths, API keys and bearer tokens masked, at most 300 characters. */
export function redactErrorText(error: unknown): string {
  return cut(maskSecrets(messageOf(error)), DETAIL_LIMIT);
}

/** Name and message of the error and up to three of its causes, joined with " <- ". */
function errorChain(error: unknown): string {
  const parts: string[] = [];
  let current: unknown = error;
  while (current !== undefined && current !== null && parts.length < 4) {
    if (current instanceof Error) {
      parts.push(`${current.name}: ${current.message}`);
      current = (current as { cause?: unknown }).cause;
    } else {
      parts.push(messageOf(current));
      break;
    }
  }
  return parts.join(" <- ");
}

function statusOf(error: unknown): number | null {
  if (!error || typeof error !== "object") return null;
  const record = error as { status?: unknown; statusCode?: unknown };
  if (typeof record.statusCode === "number") return record.statusCode;
  if (typeof record.status === "number") return record.status;
  return null;
}

function responseBodyOf(error: unknown): string {
  if (!error || typeof error !== "object") return "";
  const body = (error as { responseBody?: unknown }).responseBody;
  return typeof body === "string" ? body : "";
}

function isAllModelsBusy(error: unknown): boolean {
  return !!error && typeof error === "object" && (error as Record<symbol, unknown>)[ALL_MODELS_BUSY] === true;
}

const NETWORK_FAILURE =
  /failed to fetch|load failed|networkerror|network error|fetch failed|cannot connect to api|econnrefused|connection refused|enotfound|getaddrinfo|econnreset|connection reset|timed? ?out|timeout|could not connect|couldn't connect|unable to connect/i;

/** The kind of a failed provider call, with its masked detail; null for anything unrecognised. */
export function classifyAiError(error: unknown): ConnectionErrorInfo | null {
  const chain = errorChain(error);
  const status = statusOf(error);
  const body = responseBodyOf(error);
  const textAndBody = `${chain}\n${body}`;
  const kind = ((): ConnectionErrorKind | null => {
    if (status === 401 || status === 403 || /\b(401|403)\b|unauthori[sz]ed|forbidden/i.test(chain)) {
      return "auth";
    }
    if (status === 404 || /\b404\b/.test(chain)) {
      return /is no longer available|model.{0,60}not found|model_not_found/i.test(textAndBody)
        ? "modelRetired"
        : "notFound";
    }
    if (isAllModelsBusy(error)) return "allModelsBusy";
    const is429 = status === 429 || /\b429\b|too many requests|resource_exhausted/i.test(chain);
    if (is429 && /\blimit:\s*0\b/.test(textAndBody)) return "noQuota";
    if (is429) return /PerDay/i.test(textAndBody) ? "dailyQuota" : "rateLimited";
    if (
      status === 503 ||
      status === 529 ||
      /\b(503|529)\b|unavailable|overloaded|high demand/i.test(chain)
    ) {
      return "overloaded";
    }
    if (status === null && NETWORK_FAILURE.test(chain)) return "network";
    return null;
  })();
  if (kind === null) return null;
  return { kind, detail: cut(maskSecrets(chain), DETAIL_LIMIT) };
}

/** Failures of a local model that cannot run the chosen model file at all. */
export function isUnsupportedModelError(error: unknown): boolean {
  return /unknown model architecture|unsupported model architecture|llama runner process has terminated|error loading model|unable to load model|failed to load model/i.test(
    messageOf(error),
  );
}

/** The connection-error kind of a failed vision call, with its masked detail; null when none fits. */
export const classifyConnectionError = classifyAiError;

export interface VisionErrorTexts {
  rateLimited: string;
  invalidApiKey: string;
  unsupportedModel: string;
  emptyAnswer: string;
}

const ENGLISH_VISION_ERRORS: VisionErrorTexts = {
  rateLimited: "Rate limited — the Vision API is receiving too many requests. Wait a moment and click Retry.",
  invalidApiKey: "Invalid or missing API key — check it in Settings and try again.",
  unsupportedModel:
    "This model format isn't supported. Update Ollama to the latest version, or pick a model from the verified list in Settings.",
  emptyAnswer:
    "The model returned no tags. Your existing tags are unchanged. Try again, or choose another model in Settings.",
};

/** A model answer that holds no usable tag: storing it would erase the image's tags. */
export class EmptyAnswerError extends Error {
  constructor() {
    super(ENGLISH_VISION_ERRORS.emptyAnswer);
    this.name = "EmptyAnswerError";
  }
}

const INVALID_KEY =
  /\b(401|403)\b|unauthorized|(invalid|not valid).{0,20}api.?key|api.?key.{0,20}(invalid|not valid)|permission.?denied/i;

/** What the user reads about a failed analysis: a known cause in plain words, else the error's own message. */
export function visionErrorMessage(error: unknown, texts: Partial<VisionErrorTexts> = {}): string {
  const group = { ...ENGLISH_VISION_ERRORS, ...texts };
  if (error instanceof EmptyAnswerError) return group.emptyAnswer;
  const message = messageOf(error);
  const status = statusOf(error);
  if (status === 429 || /429/.test(message) || /rate.?limit/i.test(message)) return group.rateLimited;
  if (status === 401 || status === 403 || INVALID_KEY.test(message)) return group.invalidApiKey;
  if (isUnsupportedModelError(error)) return group.unsupportedModel;
  return maskKnownSecrets(message);
}
