/// <reference types="node" />
// Test support: a tiny HTTP server on 127.0.0.1 with binary bodies, used to
// stand in for the drives and their sign-in services.

import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";

export interface FakeRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

export interface FakeAnswer {
  status?: number;
  json?: unknown;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
  /** Cut the connection without an answer, as a dropped network would. */
  drop?: boolean;
}

export interface Loopback {
  origin: string;
  requests: FakeRequest[];
  close(): Promise<void>;
}

export async function startLoopback(handle: (request: FakeRequest) => FakeAnswer): Promise<Loopback> {
  const requests: FakeRequest[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const request: FakeRequest = {
        method: req.method ?? "GET",
        path: decodeURIComponent(url.pathname),
        query: url.searchParams,
        headers: req.headers,
        body: Buffer.concat(chunks),
      };
      requests.push(request);
      let answer: FakeAnswer;
      try {
        answer = handle(request);
      } catch (error) {
        answer = { status: 500, json: { error: String(error) } };
      }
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
      }
      res.writeHead(answer.status ?? 200, headers);
      res.end(body);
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
