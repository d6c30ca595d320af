// The few calls the front end makes to a local Ollama server.

import { resolveOllamaModel, shortModelName, type OllamaInstalledModel } from "./catalog";

export interface OllamaStatus {
  running: boolean;
  version?: string;
}

export interface OllamaPullProgress {
  status: string;
  total?: number;
  completed?: number;
}

const STATUS_TIMEOUT_MS = 3000;
const LOADED_TIMEOUT_MS = 5000;

function endpoint(baseUrl: string, path: string): string {
  const base = baseUrl.endsWith("/") ? baseUrl.slice(0, -1) : baseUrl;
  return `${base}${path}`;
}

/** Whether the server answers, and its version. Never fails. */
export async function getOllamaStatus(baseUrl: string): Promise<OllamaStatus> {
  try {
    const response = await fetch(endpoint(baseUrl, "/api/version"), {
      signal: AbortSignal.timeout(STATUS_TIMEOUT_MS),
    });
    if (!response.ok) return { running: false };
    const body = (await response.json().catch(() => ({}))) as { version?: unknown };
    return { running: true, version: typeof body.version === "string" ? body.version : undefined };
  } catch {
    return { running: false };
  }
}

/** The name the model pages use for the status check. */
export const ollamaStatus = getOllamaStatus;

interface TagsAnswer {
  models?: {
    name?: unknown;
    size?: unknown;
    digest?: unknown;
    modified_at?: unknown;
    details?: { family?: unknown; families?: unknown };
  }[];
}

export async function listOllamaModels(baseUrl: string): Promise<OllamaInstalledModel[]> {
  const response = await fetch(endpoint(baseUrl, "/api/tags"), {
    signal: AbortSignal.timeout(STATUS_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error(`Ollama /api/tags returned ${response.status}`);
  const body = (await response.json()) as TagsAnswer;
  return (body.models ?? []).map((model) => {
    const entry: OllamaInstalledModel = {
      name: typeof model.name === "string" ? model.name : "",
      sizeBytes: typeof model.size === "number" ? model.size : 0,
      digest: typeof model.digest === "string" ? model.digest : "",
      modifiedAt: typeof model.modified_at === "string" ? model.modified_at : "",
    };
    if (typeof model.details?.family === "string") entry.family = model.details.family;
    if (Array.isArray(model.details?.families)) {
      entry.families = model.details.families.filter((f): f is string => typeof f === "string");
    }
    return entry;
  });
}

/** Downloads a model, reporting each status line; settles when the server says "success". */
export async function pullOllamaModel(
  baseUrl: string,
  name: string,
  onProgress: (progress: OllamaPullProgress) => void,
  signal?: AbortSignal,
): Promise<void> {
  const response = await fetch(endpoint(baseUrl, "/api/pull"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name, stream: true }),
    signal,
  });
  if (!response.ok || response.body === null) {
    throw new Error(`Ollama /api/pull returned ${response.status}`);
  }
  let lastStatus: string | null = null;
  const handleLine = (line: string) => {
    if (line.trim() === "") return;
    let parsed: { error?: unknown; status?: unknown; total?: unknown; completed?: unknown };
    try {
      parsed = JSON.parse(line) as typeof parsed;
    } catch {
      return;
    }
    if (typeof parsed.error === "string") throw new Error(parsed.error);
    if (typeof parsed.status === "string") {
      lastStatus = parsed.status;
      const progress: OllamaPullProgress = { status: parsed.status };
      if (typeof parsed.total === "number") progress.total = parsed.total;
      if (typeof parsed.completed === "number") progress.completed = parsed.completed;
      onProgress(progress);
    }
  };

  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffered += decoder.decode(value, { stream: true });
      let newline = buffered.indexOf("\n");
      while (newline >= 0) {
        handleLine(buffered.slice(0, newline));
        buffered = buffered.slice(newline + 1);
        newline = buffered.indexOf("\n");
      }
    }
    buffered += decoder.decode();
    handleLine(buffered);
  } catch (error) {
    await reader.cancel().catch(() => {});
    throw error;
  }
  if (lastStatus === "success") return;
  throw new Error(
    lastStatus === null
      ? "Ollama pull ended unexpectedly with no status reported."
      : `Ollama pull ended unexpectedly (last status: "${lastStatus}").`,
  );
}

/** The names of the models the server holds in memory now. */
export async function listLoadedOllamaModels(baseUrl: string): Promise<string[]> {
  const response = await fetch(endpoint(baseUrl, "/api/ps"), {
    signal: AbortSignal.timeout(LOADED_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error(`Ollama /api/ps returned ${response.status}`);
  const body = (await response.json()) as { models?: { name?: unknown; model?: unknown }[] };
  return (Array.isArray(body.models) ? body.models : [])
    .map((model) => (typeof model.name === "string" && model.name !== "" ? model.name : model.model))
    .filter((name): name is string => typeof name === "string" && name !== "");
}

/**
 * Frees the memory of a loaded model so another one fits. Answers whether the
 * server unloaded it; never fails.
 */
export async function unloadOllamaModel(baseUrl: string, name: string): Promise<boolean> {
  try {
    const wanted = shortModelName(name);
    const loaded = (await listLoadedOllamaModels(baseUrl)).find((model) => shortModelName(model) === wanted);
    if (loaded === undefined) return false;
    const response = await fetch(endpoint(baseUrl, "/api/generate"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ model: loaded, keep_alive: 0 }),
      signal: AbortSignal.timeout(LOADED_TIMEOUT_MS),
    });
    await response.body?.cancel().catch(() => {});
    return response.ok;
  } catch {
    return false;
  }
}

/**
 * The installed model a configured name stands for; the configured name when
 * the server cannot be asked.
 */
export async function resolveInstalledOllamaModel(baseUrl: string, configuredName: string): Promise<string> {
  try {
    return resolveOllamaModel(configuredName, await listOllamaModels(baseUrl)).name;
  } catch {
    return configuredName;
  }
}
