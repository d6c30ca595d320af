// Google Drive (v3), confined to the application-data folder. Names there are
// flat, so "images/<id>/<id>.png" is one file name.

import { googleDriveConfig, type GoogleDriveConfig, type OAuthClient } from "./config";
import { postTokenForm, readJsonObject, signInNotConfiguredMessage, withBearer } from "./driveRequest";
import { httpErrorFrom, normalizeQuota } from "./httpError";
import type { DriveChangesPage, DriveFile, StorageQuota, SyncDriveClient, TokenSet } from "./types";

const APP_DATA = "appDataFolder";

function concatBytes(parts: Uint8Array[]): Uint8Array {
  const total = parts.reduce((sum, part) => sum + part.byteLength, 0);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.byteLength;
  }
  return out;
}

export class GoogleDriveClient implements SyncDriveClient {
  private readonly config: GoogleDriveConfig;
  private signal: AbortSignal | null = null;
  private own: OAuthClient | null = null;

  constructor(config: GoogleDriveConfig = googleDriveConfig()) {
    this.config = config;
  }

  hasBuiltInClient(): boolean {
    return this.config.clientId !== "";
  }

  setOwnClient(client: OAuthClient | null): void {
    this.own = client;
  }

  /** The build's own client where it has one, else the one the user entered. */
  private client(): OAuthClient {
    if (this.hasBuiltInClient()) return { clientId: this.config.clientId, clientSecret: this.config.clientSecret };
    return this.own ?? { clientId: "", clientSecret: "" };
  }

  setAbortSignal(signal: AbortSignal | null): void {
    this.signal = signal;
  }

  /**
   * Every request goes uncached and under the run's abort signal; a failure
   * to reach the server stays a TypeError (the transfer pools retry those)
   * but names the request.
   */
  private async send(url: string, init: RequestInit = {}): Promise<Response> {
    const method = (init.method ?? "GET").toUpperCase();
    try {
      return await fetch(url, { ...init, cache: "no-store", signal: init.signal ?? this.signal ?? undefined });
    } catch (error) {
      if (error instanceof TypeError) {
        let path = url;
        try {
          path = new URL(url).pathname;
        } catch {
          // keep the whole address
        }
        throw new TypeError(`${method} ${path}: ${error.message}`);
      }
      throw error;
    }
  }

  private authed(accessToken: string, url: string, init: RequestInit = {}): Promise<Response> {
    return this.send(url, withBearer(accessToken, init));
  }

  private api(path: string, query?: Record<string, string>): string {
    const suffix = query ? `?${new URLSearchParams(query).toString()}` : "";
    return `${this.config.apiBase}${path}${suffix}`;
  }

  buildAuthorizeUrl(redirectUri: string, codeChallenge: string, state: string): string {
    // Without a registered client the consent page could only show an error,
    // and the user would wait for the sign-in to time out.
    const { clientId } = this.client();
    if (clientId === "") throw new Error(signInNotConfiguredMessage("Google Drive"));
    const query = new URLSearchParams({
      client_id: clientId,
      redirect_uri: redirectUri,
      response_type: "code",
      scope: this.config.scope,
      code_challenge: codeChallenge,
      code_challenge_method: "S256",
      state,
    });
    return `${this.config.authorizeEndpoint}?${query.toString()}`;
  }

  exchangeCodeForTokens(code: string, codeVerifier: string, redirectUri: string): Promise<TokenSet> {
    return postTokenForm(
      this.config.tokenEndpoint,
      {
        client_id: this.client().clientId,
        client_secret: this.client().clientSecret,
        code,
        code_verifier: codeVerifier,
        grant_type: "authorization_code",
        redirect_uri: redirectUri,
      },
      "Google",
      (url, init) => this.send(url, init),
    );
  }

  refreshAccessToken(refreshToken: string): Promise<TokenSet> {
    return postTokenForm(
      this.config.tokenEndpoint,
      {
        client_id: this.client().clientId,
        client_secret: this.client().clientSecret,
        refresh_token: refreshToken,
        grant_type: "refresh_token",
      },
      "Google",
      (url, init) => this.send(url, init),
    );
  }

  async getConnectedAccountEmail(accessToken: string): Promise<string | null> {
    const body = await readJsonObject("Drive about.get", await this.authed(accessToken, this.api("/about", { fields: "user" })));
    const user = body.user as { emailAddress?: unknown } | undefined;
    return typeof user?.emailAddress === "string" && user.emailAddress !== "" ? user.emailAddress : null;
  }

  async getStorageQuota(accessToken: string): Promise<StorageQuota> {
    const body = await readJsonObject(
      "Drive about.get (storageQuota)",
      await this.authed(accessToken, this.api("/about", { fields: "storageQuota(limit,usage)" })),
    );
    const quota = (body.storageQuota ?? {}) as { limit?: unknown; usage?: unknown };
    return normalizeQuota(quota.limit, quota.usage);
  }

  /**
   * The file of that name. Drive allows several files of one name (two
   * devices uploading at once); every device then picks the same one: the
   * oldest, ties broken by id.
   */
  async findFileByName(accessToken: string, name: string): Promise<DriveFile | null> {
    const escaped = name.replace(/\\/g, "\\\\").replace(/'/g, "\\'");
    const body = await readJsonObject(
      "Drive file lookup",
      await this.authed(
        accessToken,
        this.api("/files", {
          spaces: APP_DATA,
          q: `name = '${escaped}'`,
          orderBy: "createdTime",
          fields: "files(id,name,createdTime)",
        }),
      ),
    );
    const files = (Array.isArray(body.files) ? (body.files as Record<string, unknown>[]) : []).map((file) => ({
      id: String(file.id),
      name: String(file.name),
      created: typeof file.createdTime === "string" ? Date.parse(file.createdTime) : Number.NaN,
    }));
    files.sort((a, b) => {
      const byTime = (Number.isNaN(a.created) ? Infinity : a.created) - (Number.isNaN(b.created) ? Infinity : b.created);
      if (byTime !== 0 && !Number.isNaN(byTime)) return byTime;
      return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    });
    const first = files[0];
    return first ? { id: first.id, name: first.name } : null;
  }

  async listAllFiles(accessToken: string): Promise<DriveFile[]> {
    const all: DriveFile[] = [];
    let pageToken: string | null = null;
    do {
      const query: Record<string, string> = {
        spaces: APP_DATA,
        pageSize: "1000",
        fields: "nextPageToken,files(id,name)",
      };
      if (pageToken) query.pageToken = pageToken;
      const body = await readJsonObject("Drive file list", await this.authed(accessToken, this.api("/files", query)));
      for (const file of Array.isArray(body.files) ? (body.files as DriveFile[]) : []) {
        all.push({ id: String(file.id), name: String(file.name) });
      }
      pageToken = typeof body.nextPageToken === "string" && body.nextPageToken !== "" ? body.nextPageToken : null;
    } while (pageToken);
    return all;
  }

  private async patchMedia(accessToken: string, id: string, bytes: Uint8Array): Promise<Response> {
    return this.authed(accessToken, `${this.config.uploadBase}/files/${encodeURIComponent(id)}?uploadType=media`, {
      method: "PATCH",
      headers: { "Content-Type": "application/octet-stream" },
      body: bytes as BodyInit,
    });
  }

  async uploadBlob(accessToken: string, name: string, bytes: Uint8Array, knownId: string | null): Promise<string> {
    if (knownId) {
      const response = await this.patchMedia(accessToken, knownId, bytes);
      if (response.ok) return knownId;
      // A stale id (the object was deleted meanwhile) falls through to a
      // look-up by name; anything else is a real failure.
      if (response.status !== 404) throw await httpErrorFrom("Drive upload (update)", response);
    }
    const existing = await this.findFileByName(accessToken, name);
    if (existing) {
      const response = await this.patchMedia(accessToken, existing.id, bytes);
      if (!response.ok) throw await httpErrorFrom("Drive upload (update)", response);
      return existing.id;
    }
    return this.createBlob(accessToken, name, bytes);
  }

  /** Always a new object, even where one of that name exists (names are not unique here). */
  async createBlob(accessToken: string, name: string, bytes: Uint8Array): Promise<string> {
    const boundary = `corvana-${crypto.randomUUID()}`;
    const encoder = new TextEncoder();
    const head =
      `--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n` +
      `${JSON.stringify({ name, parents: [APP_DATA] })}\r\n` +
      `--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`;
    const body = concatBytes([encoder.encode(head), bytes, encoder.encode(`\r\n--${boundary}--`)]);
    const response = await this.authed(accessToken, `${this.config.uploadBase}/files?uploadType=multipart`, {
      method: "POST",
      headers: { "Content-Type": `multipart/related; boundary=${boundary}` },
      body: body as BodyInit,
    });
    const created = await readJsonObject("Drive upload (create)", response);
    return String(created.id);
  }

  async downloadBlob(accessToken: string, id: string): Promise<Uint8Array> {
    const response = await this.authed(accessToken, `${this.config.apiBase}/files/${encodeURIComponent(id)}?alt=media`);
    if (!response.ok) throw await httpErrorFrom("Drive download", response);
    return new Uint8Array(await response.arrayBuffer());
  }

  async deleteFile(accessToken: string, id: string): Promise<void> {
    const response = await this.authed(accessToken, `${this.config.apiBase}/files/${encodeURIComponent(id)}`, {
      method: "DELETE",
    });
    if (response.ok || response.status === 404) return;
    throw await httpErrorFrom("Drive delete", response);
  }

  async getStartCursor(accessToken: string): Promise<string> {
    const body = await readJsonObject(
      "Drive changes.getStartPageToken",
      await this.authed(accessToken, this.api("/changes/startPageToken")),
    );
    return String(body.startPageToken ?? "");
  }

  async getChangesPage(accessToken: string, cursor: string | null): Promise<DriveChangesPage> {
    const pageToken = cursor ?? (await this.getStartCursor(accessToken));
    const body = await readJsonObject(
      "Drive changes.list",
      await this.authed(
        accessToken,
        this.api("/changes", {
          spaces: APP_DATA,
          pageToken,
          fields: "changes(fileId,removed,file(id,name)),nextPageToken,newStartPageToken",
        }),
      ),
    );
    const changes = Array.isArray(body.changes) ? (body.changes as DriveChangesPage["changes"]) : [];
    return {
      changes,
      nextPageToken: typeof body.nextPageToken === "string" ? body.nextPageToken : null,
      newStartPageToken: typeof body.newStartPageToken === "string" ? body.newStartPageToken : null,
    };
  }
}
