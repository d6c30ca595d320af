// A stand-in for an Ollama server, installed as the page's fetch for a test.
// It answers the three endpoints the front end uses; the pull answer streams
// newline-separated JSON like the real server and honours the abort signal.
import { vi } from "vitest";

export interface PullStream {
  send: (line: Record<string, unknown>) => void;
  end: () => void;
}

export interface FakeOllamaOptions {
  version?: string;
  models?: { name: string; size?: number; details?: { family?: string; families?: string[] } }[];
  /** Writes the pull answer; by default a short successful download. */
  pull?: (name: string, stream: PullStream) => void;
}

export interface FakeOllama {
  baseUrl: string;
  pulls: string[];
  options: FakeOllamaOptions;
  close: () => Promise<void>;
}

let nextPort = 41000;

const jsonAnswer = (body: unknown) =>
  new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });

function pullAnswer(name: string, options: FakeOllamaOptions, signal: AbortSignal | null | undefined): Response {
  const encoder = new TextEncoder();
  let controllerRef: ReadableStreamDefaultController<Uint8Array> | null = null;
  let closed = false;
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      controllerRef = controller;
      signal?.addEventListener("abort", () => {
        if (closed) return;
        closed = true;
        controller.error(new DOMException("The operation was aborted.", "AbortError"));
      });
    },
  });
  const writer: PullStream = {
    send: (line) => {
      if (!closed) controllerRef!.enqueue(encoder.encode(JSON.stringify(line) + "\n"));
    },
    end: () => {
      if (closed) return;
      closed = true;
      controllerRef!.close();
    },
  };
  queueMicrotask(() => {
    if (options.pull) options.pull(name, writer);
    else {
      writer.send({ status: "pulling manifest" });
      writer.send({ status: "downloading", total: 2_000_000_000, completed: 1_000_000_000 });
      writer.send({ status: "success" });
      writer.end();
    }
  });
  return new Response(stream, { status: 200, headers: { "Content-Type": "application/x-ndjson" } });
}

/** Installs the fake as the global fetch for this test; `close` restores it. */
export async function startFakeOllama(options: FakeOllamaOptions = {}): Promise<FakeOllama> {
  const baseUrl = `http://127.0.0.1:${nextPort++}`;
  const pulls: string[] = [];
  const previous = globalThis.fetch;
  const fake = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(`${baseUrl}/`)) return previous(input, init);
    const path = url.slice(baseUrl.length);
    if (init?.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    if (path === "/api/version") return jsonAnswer({ version: options.version ?? "0.9.0" });
    if (path === "/api/tags") return jsonAnswer({ models: options.models ?? [] });
    if (path === "/api/pull" && init?.method === "POST") {
      const { name } = JSON.parse(String(init.body)) as { name: string };
      pulls.push(name);
      return pullAnswer(name, options, init.signal);
    }
    return new Response("", { status: 404 });
  };
  vi.stubGlobal("fetch", fake);
  return {
    baseUrl,
    pulls,
    options,
    close: async () => {
      vi.unstubAllGlobals();
    },
  };
}

/** An address where nothing answers. */
export async function deadAddress(): Promise<string> {
  const baseUrl = `http://127.0.0.1:${nextPort++}`;
  const previous = globalThis.fetch;
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.startsWith(`${baseUrl}/`)) throw new TypeError("Failed to fetch");
    return previous(input, init);
  });
  return baseUrl;
}
