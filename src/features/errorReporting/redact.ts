// Everything a report carries passes through here first: secrets, personal
// data, image payloads and user paths never leave the device.

import { MASKED_SECRET, maskKnownSecrets } from "../../shared/knownSecrets";

export const REDACTED = MASKED_SECRET;
export const TRUNCATED_SUFFIX = "… (truncated)";

const RULES: readonly [RegExp, string | ((...groups: string[]) => string)][] = [
  [/data:[a-z0-9.+-]+\/[a-z0-9.+-]+(?:;[a-z0-9.+=-]+)*;base64,[a-z0-9+/]+=*/gi, `${REDACTED}(data-url)`],
  [/[A-Za-z0-9+/]{200,}={0,2}/g, `${REDACTED}(base64)`],
  [/(Type validation failed: Value: )[\s\S]*?(?=\.\s*Error message:|$)/g, `$1${REDACTED}`],
  [/(JSON parsing failed: Text: )[\s\S]*?(?=\.\s*Error message:|$)/g, `$1${REDACTED}`],
  [/invalid input: [^\r\n]*/g, `invalid input: ${REDACTED}`],
  [/sk-[A-Za-z0-9_-]{10,}/g, REDACTED],
  [/AIza[A-Za-z0-9_-]{10,}/g, REDACTED],
  [/ya29\.[A-Za-z0-9._-]+/g, REDACTED],
  [/1\/\/[A-Za-z0-9._-]{10,}/g, REDACTED],
  [/bearer\s+[A-Za-z0-9._~+/=-]+/gi, `Bearer ${REDACTED}`],
  [/eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*/g, REDACTED],
  [/([?&]key=)[^&\s"']*/gi, `$1${REDACTED}`],
  // The browser host's addresses carry its token in the query (pictures,
  // events) or the fragment (the page's own address).
  [/([?&#]token=)[^&#\s"'<>)]*/gi, `$1${REDACTED}`],
  [
    /((?:api[_-]?key|access[_-]?token|refresh[_-]?token|client[_-]?secret|password|passphrase|x-api-key|x-goog-api-key)["']?\s*[:=]\s*["']?)[^\s"'&,}]+/gi,
    `$1${REDACTED}`,
  ],
  [/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, `${REDACTED}(email)`],
  [/(?:file|asset):\/\/[^\s"'<>)]+/gi, `${REDACTED}(path)`],
  // A comma, full stop or semicolon that ends a path and is followed by a
  // space (or ends the text) belongs to the sentence, not to the path.
  [/(?:\/(?:Users|home)\/|[A-Za-z]:[\\/]Users[\\/])[^\s"'<>):]*?(?=[,.;]?(?:[\s"'<>):]|$))/g, `${REDACTED}(path)`],
];

export function cutText(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}${TRUNCATED_SUFFIX}` : text;
}

/** The text with every secret and personal detail masked, cut to the limit. */
export function redactText(text: string, limit = Number.POSITIVE_INFINITY): string {
  let out = maskKnownSecrets(text);
  for (const [pattern, replacement] of RULES) {
    out = out.replace(pattern, replacement as string);
  }
  return cutText(out, limit);
}

const SECRET_KEY =
  /apikey|api_key|api-key|token|secret|password|passphrase|prompt|authorization|cookie|email|image[_-]?(?:bytes|data)|description/i;
// A user's own bug report keeps its full length; it was already cut to 2,000.
const LONG_TEXT_KEYS = new Set(["apiErrorDetails", "errorMessage", "errorStack", "componentStack", "userReport"]);
const TEXT_LIMIT = 500;
const LONG_TEXT_LIMIT = 2000;
const METADATA_LIMIT = 6000;
const MAX_LIST = 20;
const MAX_DEPTH = 4;

function sanitizeValue(value: unknown, depth: number, textLimit: number): unknown {
  if (value === null) return null;
  if (typeof value === "string") return redactText(value, textLimit);
  if (typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value === "bigint") return value.toString();
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return `${REDACTED}(binary)`;
  const nested = value instanceof Error || Array.isArray(value) || typeof value === "object";
  if (nested && depth >= MAX_DEPTH) return "[depth limit]";
  if (value instanceof Error) return redactText(`${value.name}: ${value.message}`, textLimit);
  if (Array.isArray(value)) {
    return value.slice(0, MAX_LIST).map((item) => sanitizeValue(item, depth + 1, textLimit));
  }
  if (typeof value === "object") return sanitizeObject(value as Record<string, unknown>, depth + 1, textLimit, TEXT_LIMIT);
  return null;
}

function sanitizeObject(
  object: Record<string, unknown>,
  depth: number,
  textLimit: number,
  topLongLimit: number,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(object)) {
    if (SECRET_KEY.test(key)) {
      out[key] = REDACTED;
      continue;
    }
    const limit = depth === 0 && LONG_TEXT_KEYS.has(key) ? topLongLimit : textLimit;
    out[key] = sanitizeValue(value, depth, limit);
  }
  return out;
}

function jsonLength(value: unknown): number {
  try {
    return JSON.stringify(value).length;
  } catch {
    return Number.POSITIVE_INFINITY;
  }
}

/** The metadata of a report, safe to send and at most 6,000 characters of JSON. */
export function sanitizeMetadata(metadata: Record<string, unknown>): Record<string, unknown> {
  const first = sanitizeObject(metadata, 0, TEXT_LIMIT, LONG_TEXT_LIMIT);
  if (jsonLength(first) <= METADATA_LIMIT) return first;
  const shorter = { ...sanitizeObject(metadata, 0, TEXT_LIMIT, TEXT_LIMIT), metadataTruncated: true };
  if (jsonLength(shorter) <= METADATA_LIMIT) return shorter;
  const flat: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(first)) {
    if (value === null || typeof value !== "object") flat[key] = value;
  }
  flat.metadataTruncated = true;
  if (jsonLength(flat) <= METADATA_LIMIT) return flat;
  return { metadataTruncated: true };
}
