import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { GoogleDriveClient } from "./googleDrive";
import { normalizeQuota, parseRetryAfter, SyncHttpError } from "./httpError";
import { startFakeGoogle, type FakeGoogle } from "./testing/fakeGoogle";

let google: FakeGoogle;
let client: GoogleDriveClient;
let token: string;

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (data: Uint8Array) => new TextDecoder().decode(data);

beforeAll(async () => {
  google = await startFakeGoogle();
  client = new GoogleDriveClient(google.config);
  token = "access-test";
  google.validAccessTokens.add(token);
});
afterAll(() => google.close());

describe("Google Drive client", () => {
  it("creates, finds, replaces, downloads and deletes an object by its flat name", async () => {
    const name = "images/a1/a1.png";
    const id = await client.uploadBlob(token, name, bytes("first"), null);
    expect(await client.findFileByName(token, name)).toEqual({ id, name });
    // Without a known id the existing object is found by name and replaced.
    expect(await client.uploadBlob(token, name, bytes("second"), null)).toBe(id);
    expect(text(await client.downloadBlob(token, id))).toBe("second");
    expect(google.names().filter((n) => n === name)).toHaveLength(1);
    await client.deleteFile(token, id);
    await client.deleteFile(token, id); // already gone counts as done
    expect(await client.findFileByName(token, name)).toBeNull();
  });

  it("keeps binary content byte for byte through the multipart upload", async () => {
    const data = new Uint8Array(600).map((_, i) => (i * 37) % 256);
    const id = await client.uploadBlob(token, "bin", data, null);
    expect(Array.from(await client.downloadBlob(token, id))).toEqual(Array.from(data));
  });

  it("finds a name that holds an apostrophe", async () => {
    const id = google.put("metadata/it's.json.gz.enc", bytes("x"));
    expect(await client.findFileByName(token, "metadata/it's.json.gz.enc")).toEqual({
      id,
      name: "metadata/it's.json.gz.enc",
    });
  });

  it("re-creates an object whose known id went stale and answers the new id", async () => {
    const id = await client.uploadBlob(token, "stale", bytes("one"), null);
    google.files.delete(id);
    const fresh = await client.uploadBlob(token, "stale", bytes("two"), id);
    expect(fresh).not.toBe(id);
    expect(text(await client.downloadBlob(token, fresh))).toBe("two");
  });

  it("reads a list longer than one page", async () => {
    const many = await startFakeGoogle();
    many.validAccessTokens.add(token);
    for (let i = 0; i < 1001; i += 1) many.put(`images/${i}/${i}.png`, bytes(""));
    const list = await new GoogleDriveClient(many.config).listAllFiles(token);
    expect(list).toHaveLength(1001);
    expect(many.server.requests.filter((r) => r.path === "/drive/v3/files")).toHaveLength(2);
    await many.close();
  });

  it("reads the account address and the quota", async () => {
    expect(await client.getConnectedAccountEmail(token)).toBe("Person@Example.com");
    expect(await client.getStorageQuota(token)).toEqual({ limitBytes: 1000, usedBytes: 250, freeBytes: 750 });
  });

  it("reads the changes after a cursor, page by page, uploads, updates and deletions alike", async () => {
    const feed = await startFakeGoogle({ pageSize: 2 });
    feed.validAccessTokens.add(token);
    const drive = new GoogleDriveClient(feed.config);
    feed.put("before", bytes("0"));
    const start = await drive.getStartCursor(token);
    expect(await drive.getChangesPage(token, start)).toEqual({ changes: [], nextPageToken: null, newStartPageToken: start });
    const id = await drive.uploadBlob(token, "a", bytes("1"), null);
    await drive.uploadBlob(token, "a", bytes("2"), id);
    await drive.deleteFile(token, id);
    const first = await drive.getChangesPage(token, start);
    expect(first.changes).toEqual([
      { fileId: id, removed: false, file: { id, name: "a" } },
      { fileId: id, removed: false, file: { id, name: "a" } },
    ]);
    expect(first.newStartPageToken).toBeNull();
    const second = await drive.getChangesPage(token, first.nextPageToken);
    expect(second).toEqual({ changes: [{ fileId: id, removed: true }], nextPageToken: null, newStartPageToken: "4" });
    await expect(drive.getChangesPage(token, "99")).rejects.toMatchObject({ status: 400 });
    await feed.close();
  });

  it("turns a failed answer into a SyncHttpError with status, reason and pause", async () => {
    google.failNext((r) => r.path === "/drive/v3/files" && r.method === "GET", {
      status: 403,
      json: { error: { errors: [{ reason: "userRateLimitExceeded" }] } },
      headers: { "retry-after": "120" },
    });
    const error = await client.listAllFiles(token).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SyncHttpError);
    expect(error).toMatchObject({
      name: "SyncHttpError",
      message: "Drive file list failed: 403",
      status: 403,
      reason: "userRateLimitExceeded",
      retryAfterSeconds: 120,
    });
    await expect(client.downloadBlob("expired", "x")).rejects.toMatchObject({ status: 401, reason: "authError" });
  });

  it("names the request when the server cannot be reached", async () => {
    const gone = await startFakeGoogle();
    await gone.close();
    const offline = new GoogleDriveClient(gone.config);
    const error = await offline.downloadBlob(token, "abc").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect((error as Error).message).toMatch(/^GET \/drive\/v3\/files\/abc: /);
  });

  it("ends requests under an aborted run signal", async () => {
    const controller = new AbortController();
    client.setAbortSignal(controller.signal);
    controller.abort();
    await expect(client.listAllFiles(token)).rejects.toMatchObject({ name: "AbortError" });
    client.setAbortSignal(null);
    await expect(client.listAllFiles(token)).resolves.toBeInstanceOf(Array);
  });

  it("reports token endpoint failures with status and body", async () => {
    await expect(client.refreshAccessToken("unknown")).rejects.toThrow(
      'Google token endpoint returned 400: {"error":"invalid_grant"}',
    );
  });
});

describe("sign-in address", () => {
  it("carries the PKCE challenge, the state and the app-data scope", () => {
    const url = new URL(client.buildAuthorizeUrl("http://127.0.0.1:5000", "challenge", "state"));
    expect(url.origin + url.pathname).toBe(google.config.authorizeEndpoint);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      client_id: "test-client",
      redirect_uri: "http://127.0.0.1:5000",
      response_type: "code",
      scope: "https://www.googleapis.com/auth/drive.appdata",
      code_challenge: "challenge",
      code_challenge_method: "S256",
      state: "state",
    });
  });

  it("is refused when neither the build nor the user has a client id, in words without build settings", () => {
    const unconfigured = new GoogleDriveClient({ ...google.config, clientId: "", clientSecret: "" });
    expect(() => unconfigured.buildAuthorizeUrl("http://127.0.0.1:1", "c", "s")).toThrow(
      /^Google Drive sign-in needs an OAuth client ID\. Enter the client ID of your own registration under Settings > Sync/,
    );
    expect(() => unconfigured.buildAuthorizeUrl("http://127.0.0.1:1", "c", "s")).not.toThrow(/VITE_/);
  });

  it("signs in as the user's own client where the build has none, and never over the build's own", async () => {
    const own = new GoogleDriveClient({ ...google.config, clientId: "", clientSecret: "" });
    expect(own.hasBuiltInClient()).toBe(false);
    own.setOwnClient({ clientId: "test-client", clientSecret: "test-secret" });
    const url = new URL(own.buildAuthorizeUrl("http://127.0.0.1:5000", "c", "s"));
    expect(url.searchParams.get("client_id")).toBe("test-client");
    // The token service checks the id and the secret.
    const granted = google.authorize(url.toString());
    expect(granted.state).toBe("s");
    const before = google.tokenCalls("authorization_code");
    await expect(own.exchangeCodeForTokens(granted.code, "wrong-verifier", "http://127.0.0.1:5000")).rejects.toThrow();
    expect(google.tokenCalls("authorization_code")).toBe(before + 1);
    expect(google.server.requests.at(-1)!.body).toContain("client_secret=test-secret");

    const built = new GoogleDriveClient(google.config);
    built.setOwnClient({ clientId: "someone-else", clientSecret: "x" });
    expect(new URL(built.buildAuthorizeUrl("http://127.0.0.1:5000", "c", "s")).searchParams.get("client_id")).toBe("test-client");
  });
});

describe("retry-after", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    ["120", 120],
    ["0", 0],
    [new Date(now + 30_000).toUTCString(), 30],
    [new Date(now - 60_000).toUTCString(), 0],
    ["soon", null],
    ["-5", null],
    [null, null],
  ])("%s gives %s", (header, seconds) => {
    expect(parseRetryAfter(header, now)).toBe(seconds);
  });
});

describe("quota normalisation", () => {
  it.each([
    ["numeric text", "1000", "400", undefined, { limitBytes: 1000, usedBytes: 400, freeBytes: 600 }],
    ["a limit of 0 is no limit", 0, 10, undefined, { limitBytes: null, usedBytes: 10, freeBytes: null }],
    ["no limit but stated remaining", 0, 10, 90, { limitBytes: null, usedBytes: 10, freeBytes: 90 }],
    ["over-full drive", 100, 150, undefined, { limitBytes: 100, usedBytes: 150, freeBytes: 0 }],
    ["empty texts are absent", "", "", "", { limitBytes: null, usedBytes: 0, freeBytes: null }],
    ["garbage limit", "lots", 5, undefined, { limitBytes: null, usedBytes: 5, freeBytes: null }],
  ])("%s", (_label, limit, used, remaining, expected) => {
    expect(normalizeQuota(limit, used, remaining)).toEqual(expected);
  });
});
