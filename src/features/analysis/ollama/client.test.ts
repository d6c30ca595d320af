import { afterEach, describe, expect, it, vi } from "vitest";
import { getOllamaStatus, listOllamaModels, pullOllamaModel, type OllamaPullProgress } from "./client";

afterEach(() => vi.unstubAllGlobals());

/** A fake Ollama server answering by path. */
function fakeServer(answer: (url: string, init?: RequestInit) => Response | Promise<Response>) {
  const urls: string[] = [];
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    urls.push(url);
    return answer(url, init);
  });
  return urls;
}

function streamOf(...chunks: string[]): Response {
  const encoder = new TextEncoder();
  return new Response(
    new ReadableStream({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
        controller.close();
      },
    }),
  );
}

describe("Ollama client", () => {
  it("reports the version, and not running on any failure", async () => {
    const urls = fakeServer(() => Response.json({ version: "0.7.1" }));
    await expect(getOllamaStatus("http://127.0.0.1:11434/")).resolves.toEqual({ running: true, version: "0.7.1" });
    expect(urls).toEqual(["http://127.0.0.1:11434/api/version"]);
    fakeServer(() => new Response("", { status: 500 }));
    await expect(getOllamaStatus("http://h")).resolves.toEqual({ running: false });
    fakeServer(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(getOllamaStatus("http://h")).resolves.toEqual({ running: false });
  });

  it("lists installed models and fails clearly on a bad answer", async () => {
    fakeServer(() =>
      Response.json({
        models: [
          { name: "moondream:latest", size: 1700, digest: "d", modified_at: "t", details: { family: "phi2", families: ["phi2", "clip"] } },
          { name: "x" },
        ],
      }),
    );
    await expect(listOllamaModels("http://h")).resolves.toEqual([
      { name: "moondream:latest", sizeBytes: 1700, digest: "d", modifiedAt: "t", family: "phi2", families: ["phi2", "clip"] },
      { name: "x", sizeBytes: 0, digest: "", modifiedAt: "" },
    ]);
    fakeServer(() => new Response("", { status: 404 }));
    await expect(listOllamaModels("http://h")).rejects.toThrow("Ollama /api/tags returned 404");
  });

  it("reads pull progress across chunk boundaries and needs a final success", async () => {
    const seen: OllamaPullProgress[] = [];
    let body: unknown;
    fakeServer((_url, init) => {
      body = JSON.parse(String(init?.body));
      return streamOf('{"status":"pulling","total":10,', '"completed":4}\n{"status":"verifying"}\n', '{"status":"success"}');
    });
    await pullOllamaModel("http://h", "moondream", (p) => seen.push(p));
    expect(body).toEqual({ name: "moondream", stream: true });
    expect(seen).toEqual([{ status: "pulling", total: 10, completed: 4 }, { status: "verifying" }, { status: "success" }]);
  });

  it.each([
    [['{"status":"pulling"}\n'], 'Ollama pull ended unexpectedly (last status: "pulling").'],
    [[""], "Ollama pull ended unexpectedly with no status reported."],
    [['{"status":"pulling"}\n{"error":"pull model manifest: file does not exist"}\n'], "pull model manifest: file does not exist"],
  ])("fails a pull that ends with %j", async (chunks, message) => {
    fakeServer(() => streamOf(...chunks));
    await expect(pullOllamaModel("http://h", "m", () => {})).rejects.toThrow(message);
  });

  it("fails a refused pull with its status", async () => {
    fakeServer(() => new Response("", { status: 500 }));
    await expect(pullOllamaModel("http://h", "m", () => {})).rejects.toThrow("Ollama /api/pull returned 500");
  });
});
