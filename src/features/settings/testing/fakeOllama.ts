// A small stand-in for an Ollama server on the loopback interface, for tests.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface FakeOllamaOptions {
  version?: string;
  models?: { name: string; size?: number; details?: { family?: string; families?: string[] } }[];
  /** Lines streamed for a pull; "hold" keeps the answer open until the client leaves. */
  pull?: (name: string, res: ServerResponse) => void;
}

export interface FakeOllama {
  baseUrl: string;
  pulls: string[];
  options: FakeOllamaOptions;
  close: () => Promise<void>;
}

async function readBody(req: IncomingMessage): Promise<string> {
  let body = "";
  for await (const chunk of req) body += String(chunk);
  return body;
}

export async function startFakeOllama(options: FakeOllamaOptions = {}): Promise<FakeOllama> {
  const pulls: string[] = [];
  const server = createServer((req, res) => {
    void (async () => {
      if (req.url === "/api/version") {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ version: options.version ?? "0.9.0" }));
      } else if (req.url === "/api/tags") {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ models: options.models ?? [] }));
      } else if (req.url === "/api/pull" && req.method === "POST") {
        const { name } = JSON.parse(await readBody(req)) as { name: string };
        pulls.push(name);
        res.writeHead(200, { "Content-Type": "application/x-ndjson" });
        if (options.pull) options.pull(name, res);
        else {
          res.write(JSON.stringify({ status: "pulling manifest" }) + "\n");
          res.write(JSON.stringify({ status: "downloading", total: 2_000_000_000, completed: 1_000_000_000 }) + "\n");
          res.end(JSON.stringify({ status: "success" }) + "\n");
        }
      } else {
        res.writeHead(404);
        res.end();
      }
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    pulls,
    options,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** An address where nothing listens. */
export async function deadAddress(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}
