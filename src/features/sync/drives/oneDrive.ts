// OneDrive through Microsoft Graph, confined to the application's own folder.
// Slashes in names are real folders here.

import { ONEDRIVE_SCOPE, oneDriveConfig, type OneDriveConfig } from "./config";
import { postTokenForm, readJsonObject, signInNotConfiguredMessage, withBearer } from "./driveRequest";
import { httpErrorFrom, normalizeQuota } from "./httpError";
import type { DriveChange, DriveChangesPage, DriveFile, StorageQuota, SyncDriveClient, TokenSet } from "./types";

/** Graph's limit for a single-request upload; larger files need an upload session. */
export const ONEDRIVE_SIMPLE_UPLOAD_LIMIT = 4_194_304;

const APP_ROOT = "/me/drive/special/approot";

interface AppFolder {
  id: string;
  /** As Graph writes parent paths, e.g. "/drive/root:/Apps/Corvana". */
  fullPath: string;
}

interface GraphItem {
  id?: unknown;
  name?: unknown;
  folder?: unknown;
  deleted?: unknown;
  parentReference?: { path?: unknown } | null;
}

function encodePath(name: string): string {
  return name.split("/").map(encodeURIComponent).join("/");
}

export class OneDriveClient implements SyncDriveClient {
  private readonly config: OneDriveConfig;
  private appFolder: AppFolder | null = null;
  private readonly knownFolders = new Set<string>();

  constructor(config: OneDriveConfig = oneDriveConfig()) {
    this.config = config;
  }

  private authed(accessToken: string, path: string, init: RequestInit = {}): Promise<Response> {
    const url = /^https?:\/\//.test(path) ? path : `${this.config.apiBase}${path}`;
    return fetch(url, withBearer(accessToken, init));
  }

  buildAuthorizeUrl(redirectUri: string, codeChallenge: string, state: string): string {
    if (this.config.clientId === "") throw new Error(signInNotConfiguredMessage("OneDrive"));
    const query = new URLSearchParams({
      client_id: this.config.clientId,
      redirect_uri: redirectUri,
      response_type: "code",
      response_mode: "query",
      scope: this.config.scope || ONEDRIVE_SCOPE,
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
        client_id: this.config.clientId,
        code,
        code_verifier: codeVerifier,
        grant_type: "authorization_code",
        redirect_uri: redirectUri,
        scope: this.config.scope,
      },
      "Microsoft",
      (url, init) => fetch(url, init),
    );
  }

  refreshAccessToken(refreshToken: string): Promise<TokenSet> {
    return postTokenForm(
      this.config.tokenEndpoint,
      { client_id: this.config.clientId, refresh_token: refreshToken, grant_type: "refresh_token", scope: this.config.scope },
      "Microsoft",
      (url, init) => fetch(url, init),
    );
  }

  async getConnectedAccountEmail(accessToken: string): Promise<string | null> {
    const body = await readJsonObject(
      "Graph /me lookup",
      await this.authed(accessToken, "/me?$select=mail,userPrincipalName"),
    );
    if (typeof body.mail === "string" && body.mail !== "") return body.mail;
    if (typeof body.userPrincipalName === "string" && body.userPrincipalName !== "") return body.userPrincipalName;
    return null;
  }

  async getStorageQuota(accessToken: string): Promise<StorageQuota> {
    const body = await readJsonObject("Graph drive quota lookup", await this.authed(accessToken, "/me/drive?$select=quota"));
    const quota = (body.quota ?? {}) as { total?: unknown; used?: unknown; remaining?: unknown };
    return normalizeQuota(quota.total, quota.used, quota.remaining);
  }

  private async getAppFolder(accessToken: string): Promise<AppFolder> {
    if (this.appFolder) return this.appFolder;
    const body = await readJsonObject("Graph approot lookup", await this.authed(accessToken, APP_ROOT));
    const parentPath = typeof (body.parentReference as GraphItem["parentReference"])?.path === "string"
      ? String((body.parentReference as { path: string }).path)
      : "";
    this.appFolder = { id: String(body.id), fullPath: `${parentPath}/${String(body.name ?? "")}` };
    return this.appFolder;
  }

  /**
   * Makes sure every folder on the way to `parent` exists, one level at a
   * time (Graph takes one name per created folder), remembering what it has
   * seen for the rest of the page's life.
   */
  private async ensureFolder(accessToken: string, parent: string): Promise<void> {
    const segments = parent.split("/");
    for (let depth = 1; depth <= segments.length; depth += 1) {
      const path = segments.slice(0, depth).join("/");
      if (this.knownFolders.has(path)) continue;
      const lookup = await this.authed(accessToken, `${APP_ROOT}:/${encodePath(path)}`);
      if (lookup.ok) {
        this.knownFolders.add(path);
        continue;
      }
      if (lookup.status !== 404) throw await httpErrorFrom("Graph folder lookup", lookup);
      const above = segments.slice(0, depth - 1).join("/");
      const children = above === "" ? `${APP_ROOT}/children` : `${APP_ROOT}:/${encodePath(above)}:/children`;
      const created = await this.authed(accessToken, children, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name: segments[depth - 1], folder: {}, "@microsoft.graph.conflictBehavior": "fail" }),
      });
      // 409: another writer created it first, which is what we wanted.
      if (!created.ok && created.status !== 409) throw await httpErrorFrom("Graph folder creation", created);
      this.knownFolders.add(path);
    }
  }

  async uploadBlob(accessToken: string, name: string, bytes: Uint8Array, _knownId: string | null): Promise<string> {
    if (bytes.byteLength > ONEDRIVE_SIMPLE_UPLOAD_LIMIT) {
      throw new Error(
        `Cannot upload ${name} to OneDrive: it is ${bytes.byteLength} bytes, above the ${ONEDRIVE_SIMPLE_UPLOAD_LIMIT}-byte simple-upload limit of Microsoft Graph, and resumable upload sessions are not implemented.`,
      );
    }
    const slash = name.lastIndexOf("/");
    if (slash > 0) await this.ensureFolder(accessToken, name.slice(0, slash));
    const response = await this.authed(accessToken, `${APP_ROOT}:/${encodePath(name)}:/content`, {
      method: "PUT",
      headers: { "Content-Type": "application/octet-stream" },
      body: bytes as BodyInit,
    });
    const item = await readJsonObject("Graph upload", response);
    return String(item.id);
  }

  /** A new object, or a 409 failure when the name is taken: the path is unique here. */
  async createBlob(accessToken: string, name: string, bytes: Uint8Array): Promise<string> {
    const slash = name.lastIndexOf("/");
    if (slash > 0) await this.ensureFolder(accessToken, name.slice(0, slash));
    const response = await this.authed(
      accessToken,
      `${APP_ROOT}:/${encodePath(name)}:/content?@microsoft.graph.conflictBehavior=fail`,
      { method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: bytes as BodyInit },
    );
    const item = await readJsonObject("Graph upload", response);
    return String(item.id);
  }

  async findFileByName(accessToken: string, name: string): Promise<DriveFile | null> {
    const response = await this.authed(accessToken, `${APP_ROOT}:/${encodePath(name)}?$select=id,name`);
    if (response.status === 404) return null;
    const item = await readJsonObject("Graph file lookup", response);
    return { id: String(item.id), name };
  }

  async downloadBlob(accessToken: string, id: string): Promise<Uint8Array> {
    const response = await this.authed(accessToken, `/me/drive/items/${encodeURIComponent(id)}/content`, {
      cache: "no-store",
    });
    if (!response.ok) throw await httpErrorFrom("Graph download", response);
    return new Uint8Array(await response.arrayBuffer());
  }

  async deleteFile(accessToken: string, id: string): Promise<void> {
    const response = await this.authed(accessToken, `/me/drive/items/${encodeURIComponent(id)}`, { method: "DELETE" });
    if (response.ok || response.status === 404) return;
    throw await httpErrorFrom("Graph delete", response);
  }

  private toChange(item: GraphItem, folder: AppFolder): DriveChange {
    const id = String(item.id);
    const deleted = item.deleted !== undefined && item.deleted !== null;
    if (item.folder !== undefined && item.folder !== null && !deleted) return { fileId: id, removed: false };
    const name = String(item.name ?? "");
    const parent = typeof item.parentReference?.path === "string" ? item.parentReference.path : null;
    let relative: string | null = null;
    if (parent === folder.fullPath) relative = name;
    else if (parent !== null && parent.startsWith(`${folder.fullPath}/`)) {
      relative = `${parent.slice(folder.fullPath.length + 1)}/${name}`;
    }
    if (deleted || relative === null) return { fileId: id, removed: true };
    return { fileId: id, removed: false, file: { id, name: relative } };
  }

  async getChangesPage(accessToken: string, cursor: string | null): Promise<DriveChangesPage> {
    const folder = await this.getAppFolder(accessToken);
    const url = cursor ?? `/me/drive/items/${encodeURIComponent(folder.id)}/delta`;
    const body = await readJsonObject("Graph delta query", await this.authed(accessToken, url, { cache: "no-store" }));
    const items = Array.isArray(body.value) ? (body.value as GraphItem[]) : [];
    const next = body["@odata.nextLink"];
    const delta = body["@odata.deltaLink"];
    return {
      changes: items.filter((item) => String(item.id) !== folder.id).map((item) => this.toChange(item, folder)),
      nextPageToken: typeof next === "string" ? next : null,
      newStartPageToken: typeof delta === "string" ? delta : null,
    };
  }

  async listAllFiles(accessToken: string): Promise<DriveFile[]> {
    const files = new Map<string, DriveFile>();
    let cursor: string | null = null;
    for (;;) {
      const page: DriveChangesPage = await this.getChangesPage(accessToken, cursor);
      for (const change of page.changes) {
        if (change.removed) files.delete(change.fileId);
        else if (change.file) files.set(change.fileId, change.file);
      }
      if (!page.nextPageToken) break;
      cursor = page.nextPageToken;
    }
    return [...files.values()];
  }

  async getStartCursor(accessToken: string): Promise<string> {
    const folder = await this.getAppFolder(accessToken);
    const body = await readJsonObject(
      "Graph delta (latest)",
      await this.authed(accessToken, `/me/drive/items/${encodeURIComponent(folder.id)}/delta?token=latest`, {
        cache: "no-store",
      }),
    );
    const link = body["@odata.deltaLink"];
    if (typeof link !== "string" || link === "") throw new Error("Graph delta (latest) returned no delta link");
    return link;
  }

  forget(): void {
    this.appFolder = null;
    this.knownFolders.clear();
  }
}
