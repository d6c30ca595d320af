/// <reference types="node" />
// Test support: Google Drive's application-data folder and Google's OAuth
// token service, as far as the sync engine uses them, on loopback.

import { createHash } from "node:crypto";
import type { GoogleDriveConfig } from "../config";
import {
  startLoopbackServer,
  type HandlerAnswer,
  type LoopbackServer,
  type RecordedRequest,
} from "../../../../testing/loopbackServer";

interface StoredFile {
  id: string;
  name: string;
  bytes: Uint8Array;
  createdTime: string;
}

export interface FakeGoogle {
  server: LoopbackServer;
  config: GoogleDriveConfig;
  /** Env entries that point the product's default client at this fake. */
  env: Record<string, string>;
  files: Map<string, StoredFile>;
  /** Every upload, update and deletion in order; a change cursor is an index into it. */
  changes: Array<{ fileId: string; removed: boolean; file?: { id: string; name: string } }>;
  email: string | null;
  quota: { limit?: unknown; usage?: unknown };
  /** The next request matching the predicate gets this answer instead. */
  failNext(match: (request: RecordedRequest) => boolean, answer: HandlerAnswer): void;
  /** What the browser would do: answer the consent page with a code bound to the challenge. */
  authorize(url: string): { code: string; state: string };
  /** Stores a file as another device would; `createdTime` defaults to a clock that ticks per file. */
  put(name: string, bytes: Uint8Array, createdTime?: string): string;
  names(): string[];
  tokenCalls(grant: string): number;
  validAccessTokens: Set<string>;
  /** Whether a refresh answers a new refresh token too. */
  refreshRotates: boolean;
  close(): Promise<void>;
}

function base64Url(buffer: Buffer): string {
  return buffer.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export async function startFakeGoogle(options: { pageSize?: number } = {}): Promise<FakeGoogle> {
  const files = new Map<string, StoredFile>();
  const changes: FakeGoogle["changes"] = [];
  const changed = (file: StoredFile) => {
    changes.push({ fileId: file.id, removed: false, file: { id: file.id, name: file.name } });
  };
  const codes = new Map<string, { challenge: string; redirectUri: string }>();
  const refreshTokens = new Set<string>();
  const validAccessTokens = new Set<string>();
  const failures: Array<{ match: (request: RecordedRequest) => boolean; answer: HandlerAnswer }> = [];
  let counter = 0;
  const next = (prefix: string) => `${prefix}${++counter}`;

  const fake = {} as FakeGoogle;

  const issue = (withRefresh: boolean) => {
    const access = next("access-");
    validAccessTokens.add(access);
    const answer: Record<string, unknown> = { access_token: access, expires_in: 3600, token_type: "Bearer" };
    if (withRefresh) {
      const refresh = next("refresh-");
      refreshTokens.add(refresh);
      answer.refresh_token = refresh;
    }
    return answer;
  };

  const handle = (request: RecordedRequest): HandlerAnswer => {
    const failure = failures.findIndex((entry) => entry.match(request));
    if (failure >= 0) return failures.splice(failure, 1)[0]!.answer;

    if (request.path === "/token") {
      const form = new URLSearchParams(request.body);
      if (form.get("client_id") !== "test-client" || form.get("client_secret") !== "test-secret") {
        return { status: 401, json: { error: "invalid_client" } };
      }
      if (form.get("grant_type") === "authorization_code") {
        const grant = codes.get(form.get("code") ?? "");
        const verifier = form.get("code_verifier") ?? "";
        if (!grant || grant.redirectUri !== form.get("redirect_uri")) return { status: 400, json: { error: "invalid_grant" } };
        if (base64Url(createHash("sha256").update(verifier).digest()) !== grant.challenge) {
          return { status: 400, json: { error: "invalid_grant", error_description: "PKCE" } };
        }
        codes.delete(form.get("code")!);
        return { json: issue(true) };
      }
      if (form.get("grant_type") === "refresh_token") {
        if (!refreshTokens.has(form.get("refresh_token") ?? "")) return { status: 400, json: { error: "invalid_grant" } };
        return { json: issue(fake.refreshRotates) };
      }
      return { status: 400, json: { error: "unsupported_grant_type" } };
    }

    const auth = String(request.headers.authorization ?? "");
    if (!validAccessTokens.has(auth.replace(/^Bearer /, ""))) {
      return { status: 401, json: { error: { code: 401, errors: [{ reason: "authError" }] } } };
    }

    const media = /^\/upload\/drive\/v3\/files\/(.+)$/.exec(request.path);
    if (request.method === "PATCH" && media) {
      const file = files.get(media[1]!);
      if (!file) return { status: 404, json: { error: { errors: [{ reason: "notFound" }] } } };
      file.bytes = new Uint8Array(request.bytes);
      changed(file);
      return { json: { id: file.id } };
    }
    if (request.method === "POST" && request.path === "/upload/drive/v3/files") {
      const boundary = /boundary=(.+)$/.exec(String(request.headers["content-type"]))![1]!;
      const raw = request.bytes;
      const sep = Buffer.from(`--${boundary}\r\n`);
      const metaStart = raw.indexOf("\r\n\r\n") + 4;
      const metaEnd = raw.indexOf("\r\n", metaStart);
      const meta = JSON.parse(raw.subarray(metaStart, metaEnd).toString("utf8")) as { name: string; parents: string[] };
      const second = raw.indexOf(sep, metaEnd);
      const dataStart = raw.indexOf("\r\n\r\n", second) + 4;
      const dataEnd = raw.lastIndexOf(Buffer.from(`\r\n--${boundary}--`));
      if (meta.parents[0] !== "appDataFolder") return { status: 400, json: { error: "parents" } };
      const id = fake.put(meta.name, new Uint8Array(raw.subarray(dataStart, dataEnd)));
      return { json: { id } };
    }
    if (request.path === "/drive/v3/about") {
      const fields = request.query.get("fields");
      if (fields === "user") return { json: { user: fake.email === null ? {} : { emailAddress: fake.email } } };
      return { json: { storageQuota: fake.quota } };
    }
    if (request.path === "/drive/v3/files" && request.method === "GET") {
      const all = [...files.values()].map(({ id, name, createdTime }) => ({ id, name, createdTime }));
      const q = request.query.get("q");
      if (q !== null) {
        const match = /^name = '((?:[^'\\]|\\.)*)'$/.exec(q);
        if (!match) return { status: 400, json: { error: { errors: [{ reason: "invalidQuery" }] } } };
        const name = match[1]!.replace(/\\(.)/g, "$1");
        return { json: { files: all.filter((file) => file.name === name) } };
      }
      const size = Math.min(Number(request.query.get("pageSize") ?? 100), options.pageSize ?? 1000);
      const start = Number(request.query.get("pageToken") ?? 0);
      const page = all.slice(start, start + size);
      const body: Record<string, unknown> = { files: page };
      if (start + size < all.length) body.nextPageToken = String(start + size);
      return { json: body };
    }
    const item = /^\/drive\/v3\/files\/(.+)$/.exec(request.path);
    if (item) {
      const file = files.get(item[1]!);
      if (!file) return { status: 404, json: { error: { errors: [{ reason: "notFound" }] } } };
      if (request.method === "DELETE") {
        files.delete(file.id);
        changes.push({ fileId: file.id, removed: true });
        return { status: 204 };
      }
      if (request.query.get("alt") === "media") return { bytes: file.bytes };
    }
    if (request.path === "/drive/v3/changes/startPageToken") return { json: { startPageToken: String(changes.length) } };
    if (request.path === "/drive/v3/changes") {
      const token = request.query.get("pageToken") ?? "";
      if (!/^\d+$/.test(token) || Number(token) > changes.length) {
        return { status: 400, json: { error: { errors: [{ reason: "invalidPageToken" }] } } };
      }
      const start = Number(token);
      const end = Math.min(changes.length, start + (options.pageSize ?? 1000));
      const body: Record<string, unknown> = { changes: changes.slice(start, end) };
      if (end < changes.length) body.nextPageToken = String(end);
      else body.newStartPageToken = String(changes.length);
      return { json: body };
    }
    return { status: 404, json: { error: "no such route" } };
  };

  const server = await startLoopbackServer(handle);
  const config: GoogleDriveConfig = {
    authorizeEndpoint: `${server.origin}/auth`,
    tokenEndpoint: `${server.origin}/token`,
    apiBase: `${server.origin}/drive/v3`,
    uploadBase: `${server.origin}/upload/drive/v3`,
    clientId: "test-client",
    clientSecret: "test-secret",
    scope: "https://www.googleapis.com/auth/drive.appdata",
  };
  Object.assign(fake, {
    server,
    config,
    env: {
      VITE_GOOGLE_OAUTH_AUTHORIZE_URL: config.authorizeEndpoint,
      VITE_GOOGLE_OAUTH_TOKEN_URL: config.tokenEndpoint,
      VITE_GOOGLE_DRIVE_API_BASE: config.apiBase,
      VITE_GOOGLE_DRIVE_UPLOAD_BASE: config.uploadBase,
      VITE_GOOGLE_OAUTH_CLIENT_ID: config.clientId,
      VITE_GOOGLE_OAUTH_CLIENT_SECRET: config.clientSecret,
    },
    files,
    changes,
    email: "Person@Example.com",
    quota: { limit: "1000", usage: "250" },
    validAccessTokens,
    refreshRotates: false,
    failNext(match: (request: RecordedRequest) => boolean, answer: HandlerAnswer) {
      failures.push({ match, answer });
    },
    authorize(url: string) {
      const params = new URL(url).searchParams;
      const code = next("code-");
      codes.set(code, { challenge: params.get("code_challenge")!, redirectUri: params.get("redirect_uri")! });
      return { code, state: params.get("state")! };
    },
    put(name: string, bytes: Uint8Array, createdTime?: string) {
      const id = next("file-");
      const created = createdTime ?? new Date(Date.UTC(2027, 0, 1) + counter * 1000).toISOString();
      const file = { id, name, bytes, createdTime: created };
      files.set(id, file);
      changed(file);
      return id;
    },
    names() {
      return [...files.values()].map((file) => file.name);
    },
    tokenCalls(grant: string) {
      return server.requests.filter(
        (request) => request.path === "/token" && new URLSearchParams(request.body).get("grant_type") === grant,
      ).length;
    },
    close: () => server.close(),
  } satisfies Partial<FakeGoogle>);
  return fake;
}
