/// <reference types="node" />
// Test support: a small HTTP server on 127.0.0.1 that stands in for a remote
// service (model services, cloud drives, sign-in services). Each request is
// recorded and answered by a handler.

import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  /** Path with query, exactly as sent. */
  url: string;
  /** Path without query, percent-decoded. */
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  /** The body read as UTF-8 text. */
  body: string;
  /** The body's raw bytes (uploads, multipart). */
  bytes: Buffer;
}

export interface HandlerAnswer {
  status?: number;
  json?: unknown;
  text?: string;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
  /** Cut the connection without an answer, as a dropped network would. */
  drop?: boolean;
}

export interface LoopbackServer {
  origin: string;
  requests: RecordedRequest[];
  close: () => Promise<void>;
}

export async function startLoopbackServer(
  handle: (request: RecordedRequest) => HandlerAnswer | Promise<HandlerAnswer>,
): Promise<LoopbackServer> {
  const requests: RecordedRequest[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      const parsed = new URL(req.url ?? "/", "http://127.0.0.1");
      const bytes = Buffer.concat(chunks);
      const recorded: RecordedRequest = {
        method: req.method ?? "GET",
        url: req.url ?? "/",
        path: decodeURIComponent(parsed.pathname),
        query: parsed.searchParams,
        headers: req.headers,
        body: bytes.toString("utf8"),
        bytes,
      };
      requests.push(recorded);
      new Promise<HandlerAnswer>((resolve) => resolve(handle(recorded)))
        .catch((error: unknown): HandlerAnswer => ({ status: 500, json: { error: String(error) } }))
        .then((answer) => {
          if (answer.drop) {
            req.socket.destroy();
            return;
          }
          const headers: Record<string, string> = { ...answer.headers };
          let body: Uint8Array | string = "";
          if (answer.json !== undefined) {
            headers["content-type"] ??= "application/json";
            body = JSON.stringify(answer.json);
          } else if (answer.bytes) {
            headers["content-type"] ??= "application/octet-stream";
            body = answer.bytes;
          } else {
            headers["content-type"] ??= "text/plain";
            body = answer.text ?? "";
          }
          res.writeHead(answer.status ?? 200, headers);
          res.end(body);
        });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
