// Probes of a self-hosted model server, run by the "Test connection" buttons.
// They talk to the address the user configured straight from the page; the
// back end has no part in it except handing over a stored key.

import { isSecureStorageError } from "../../../ipc/secureStorageUnlockState";
import { readApiKey } from "../../preferences";
import { HttpStatusError, classifyAiError, redactErrorText } from "../../analysis";
import type { ConnectionTestResult } from "./connectionTypes";

export const CONNECTION_PROBE_TIMEOUT_MS = 8000;

export interface ProbeOptions {
  /** The fetch to use; the page's own by default. */
  fetch?: typeof fetch;
  /** Reads a stored key; the credential store by default. */
  readApiKey?: (provider: string) => Promise<string | null>;
}

/**
 * The stored key, or none when the credential store cannot be read (no
 * keyring, or access refused): a server that needs no key can still be
 * tested, and one that needs a key answers that it is missing.
 */
async function readStoredApiKey(provider: string): Promise<string | null> {
  try {
    return await readApiKey(provider);
  } catch (error) {
    if (error instanceof Error && isSecureStorageError(error.message)) return null;
    throw error;
  }
}

const trimTrailingSlashes = (url: string) => url.replace(/\/+$/, "");

async function getWithTimeout(
  doFetch: typeof fetch,
  url: string,
  headers: Record<string, string> = {},
): Promise<Response> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, CONNECTION_PROBE_TIMEOUT_MS);
  try {
    const response = await doFetch(url, {
      method: "GET",
      headers,
      cache: "no-store",
      signal: controller.signal,
    });
    if (!response.ok) {
      throw new HttpStatusError(
        response.status,
        `HTTP ${response.status} ${response.statusText} — GET ${url}`,
      );
    }
    // The body is read under the same deadline as the headers.
    const text = await response.text();
    return new Response(text, { status: response.status });
  } catch (error) {
    if (timedOut) {
      throw new Error(
        `The request timed out after ${CONNECTION_PROBE_TIMEOUT_MS} ms — GET ${url}`,
      );
    }
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

function failureResult(error: unknown): ConnectionTestResult {
  const classified = classifyAiError(error);
  if (classified) return { status: "error", kind: classified.kind, detail: classified.detail };
  return { status: "error", kind: "other", detail: redactErrorText(error) };
}

/** Model ids of an OpenAI-style model list, or null when the shape is unknown. */
export function modelIdsOf(body: unknown): string[] | null {
  const list = Array.isArray(body)
    ? body
    : body !== null && typeof body === "object" && Array.isArray((body as { data?: unknown }).data)
      ? ((body as { data: unknown[] }).data)
      : null;
  if (list === null) return null;
  const ids: string[] = [];
  for (const item of list) {
    if (item !== null && typeof item === "object") {
      const id = (item as { id?: unknown }).id;
      if (typeof id === "string") ids.push(id);
    }
  }
  return ids;
}

/** Probes an OpenAI-compatible server's model list. Never rejects. */
export async function testOpenAiCompatibleServer(
  baseUrl: string,
  keyProvider: string,
  model: string | null | undefined,
  options: ProbeOptions = {},
): Promise<ConnectionTestResult> {
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const readApiKey = options.readApiKey ?? readStoredApiKey;
  try {
    const key = await readApiKey(keyProvider);
    const headers: Record<string, string> = {};
    if (key) headers.Authorization = `Bearer ${key}`;
    const response = await getWithTimeout(doFetch, `${trimTrailingSlashes(baseUrl)}/models`, headers);
    const ids = modelIdsOf(await response.json());
    const wanted = model?.trim() ?? "";
    if (wanted !== "" && ids !== null && ids.length > 0 && !ids.includes(wanted)) {
      return { status: "ok", missingModel: wanted };
    }
    return { status: "ok" };
  } catch (error) {
    return failureResult(error);
  }
}

/** Probes an Ollama server, and whether it has the model installed. Never rejects. */
export async function testOllamaServer(
  baseUrl: string,
  model: string | null | undefined,
  options: ProbeOptions = {},
): Promise<ConnectionTestResult> {
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const base = trimTrailingSlashes(baseUrl);
  try {
    await getWithTimeout(doFetch, `${base}/api/version`);
    const wanted = model?.trim() ?? "";
    if (wanted === "") return { status: "ok" };
    const response = await getWithTimeout(doFetch, `${base}/api/tags`);
    const body = (await response.json()) as { models?: unknown };
    const names = Array.isArray(body?.models)
      ? body.models
          .map((entry) => (entry !== null && typeof entry === "object" ? (entry as { name?: unknown }).name : null))
          .filter((name): name is string => typeof name === "string")
      : [];
    const listed = names.some((name) => name === wanted || name === `${wanted}:latest`);
    return listed ? { status: "ok" } : { status: "ok", missingModel: wanted };
  } catch (error) {
    return failureResult(error);
  }
}
