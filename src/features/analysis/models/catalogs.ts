// Asking a cloud provider which models an API key may use, and picking out
// the newest ones that suit image analysis.

import type { CloudVisionProvider } from "../providers";
import { isValidModelId, type ModelCatalog } from "./recommendations";

export type FetchFunction = typeof fetch;

/** The Anthropic list stops here even when it says there is more. */
const ANTHROPIC_MAX_PAGES = 20;
const GEMINI_FLASH_PATTERN = /^gemini-(\d+(?:\.\d+)*)-flash$/i;

function joinUrl(host: string, path: string): string {
  return host.replace(/\/+$/, "") + path;
}

async function getJson(
  fetchFn: FetchFunction,
  url: string,
  headers: Record<string, string>,
  failureLabel: string,
  signal?: AbortSignal,
): Promise<Record<string, unknown>> {
  const response = await fetchFn(url, { method: "GET", headers, cache: "no-store", signal });
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    throw new Error(`${failureLabel} failed: ${response.status}`);
  }
  const body = (await response.json()) as unknown;
  return typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
}

const entriesOf = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null) : [];

/** Compares dotted version texts part by part; a missing part counts as 0. */
export function compareVersions(a: string, b: string): number {
  const left = a.split(".").map(Number);
  const right = b.split(".").map(Number);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

interface GeminiModel {
  id: string;
  methods: string[];
}

async function listGemini(fetchFn: FetchFunction, host: string, apiKey: string, signal?: AbortSignal) {
  const models: GeminiModel[] = [];
  const seenTokens = new Set<string>();
  let pageToken: string | null = null;
  for (;;) {
    const query = new URLSearchParams({ pageSize: "1000" });
    if (pageToken !== null) query.set("pageToken", pageToken);
    const body = await getJson(
      fetchFn,
      `${joinUrl(host, "/v1beta/models")}?${query}`,
      { "x-goog-api-key": apiKey },
      "Gemini models.list",
      signal,
    );
    for (const entry of entriesOf(body.models)) {
      if (typeof entry.name !== "string") continue;
      const methods = Array.isArray(entry.supportedGenerationMethods)
        ? entry.supportedGenerationMethods.filter((m): m is string => typeof m === "string")
        : [];
      models.push({ id: entry.name.replace(/^models\//, ""), methods });
    }
    const next = body.nextPageToken;
    // A server that hands back a token it already gave would keep us here forever.
    if (typeof next !== "string" || next === "" || seenTokens.has(next)) break;
    seenTokens.add(next);
    pageToken = next;
  }
  return models;
}

function geminiCatalog(models: GeminiModel[]): ModelCatalog {
  const generating = models.filter((model) => model.methods.includes("generateContent"));
  const available = [...new Set(generating.map((model) => model.id))];
  const flashes = available
    .map((id) => ({ id, version: GEMINI_FLASH_PATTERN.exec(id)?.[1] }))
    .filter((entry): entry is { id: string; version: string } => entry.version !== undefined)
    .sort((a, b) => compareVersions(b.version, a.version));
  return { available, detected: flashes.map((entry) => entry.id) };
}

async function listOpenAi(fetchFn: FetchFunction, host: string, apiKey: string, signal?: AbortSignal) {
  const body = await getJson(
    fetchFn,
    joinUrl(host, "/v1/models"),
    { Authorization: `Bearer ${apiKey}` },
    "OpenAI models.list",
    signal,
  );
  const ids = entriesOf(body.data)
    .map((entry) => entry.id)
    .filter((id): id is string => typeof id === "string");
  return { available: [...new Set(ids)], detected: [] };
}

interface AnthropicModel {
  id: string;
  createdAt: number;
  line: string | null;
}

async function listAnthropic(fetchFn: FetchFunction, host: string, apiKey: string, signal?: AbortSignal) {
  const models: AnthropicModel[] = [];
  let afterId: string | null = null;
  for (let page = 0; page < ANTHROPIC_MAX_PAGES; page += 1) {
    const query = new URLSearchParams({ limit: "1000" });
    if (afterId !== null) query.set("after_id", afterId);
    const body = await getJson(
      fetchFn,
      `${joinUrl(host, "/v1/models")}?${query}`,
      {
        "x-api-key": apiKey,
        "anthropic-version": "2023-06-01",
        "anthropic-dangerous-direct-browser-access": "true",
      },
      "Anthropic models.list",
      signal,
    );
    for (const entry of entriesOf(body.data)) {
      if (typeof entry.id !== "string") continue;
      const created = typeof entry.created_at === "string" ? Date.parse(entry.created_at) : Number.NaN;
      models.push({
        id: entry.id,
        createdAt: Number.isNaN(created) ? Number.NEGATIVE_INFINITY : created,
        line: typeof entry.line === "string" ? entry.line : null,
      });
    }
    if (body.has_more !== true || typeof body.last_id !== "string" || body.last_id === "") break;
    afterId = body.last_id;
  }
  const available = [...new Set(models.map((model) => model.id))];
  const haiku = models
    .filter((model) =>
      model.line !== null ? model.line.toLowerCase() === "haiku" : model.id.toLowerCase().startsWith("claude-haiku"),
    )
    .sort((a, b) => b.createdAt - a.createdAt);
  return { available, detected: [...new Set(haiku.map((model) => model.id))] };
}

/**
 * The models the provider lists for this key. Fails on the first answer that
 * is not 2xx, with the provider's list call and the status in the message.
 */
export async function fetchModelCatalog(
  provider: CloudVisionProvider,
  apiKey: string,
  apiHost: string,
  fetchFn: FetchFunction = fetch,
  signal?: AbortSignal,
): Promise<ModelCatalog> {
  const catalog =
    provider === "gemini"
      ? geminiCatalog(await listGemini(fetchFn, apiHost, apiKey, signal))
      : provider === "openai"
        ? await listOpenAi(fetchFn, apiHost, apiKey, signal)
        : await listAnthropic(fetchFn, apiHost, apiKey, signal);
  return {
    available: catalog.available.filter(isValidModelId),
    detected: catalog.detected.filter(isValidModelId),
  };
}
