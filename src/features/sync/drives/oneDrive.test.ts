import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ONEDRIVE_SIMPLE_UPLOAD_LIMIT, OneDriveClient } from "./oneDrive";
import { startFakeGraph, type FakeGraph } from "./testing/fakeGraph";

const token = "graph-token";
let graph: FakeGraph;
let client: OneDriveClient;

beforeAll(async () => {
  graph = await startFakeGraph();
});
beforeEach(() => {
  graph.items.clear();
  graph.extraDelta = [];
  client = new OneDriveClient(graph.config);
});
afterAll(() => graph.close());

const requestsSince = (start: number) => graph.server.requests.slice(start).map((r) => `${r.method} ${r.path}`);

describe("OneDrive client", () => {
  it("creates the folders of a nested path one level at a time, once per page", async () => {
    const id = await client.uploadBlob(token, "images/a1/a1.png", new Uint8Array([1, 2, 3]), null);
    expect(graph.pathOf(id)).toBe("images/a1/a1.png");
    const start = graph.server.requests.length;
    const again = await client.uploadBlob(token, "images/a1/a1.png", new Uint8Array([4]), "ignored-id");
    expect(again).toBe(id);
    expect(requestsSince(start)).toEqual(["PUT /v1.0/me/drive/special/approot:/images/a1/a1.png:/content"]);
    expect(Array.from(await client.downloadBlob(token, id))).toEqual([4]);
  });

  it("treats a folder another writer created meanwhile as made", async () => {
    // The look-up still misses it, then the creation meets the other writer's folder.
    graph.items.set("theirs", { id: "theirs", name: "metadata", parentId: "approot", folder: true, bytes: new Uint8Array(), deleted: false });
    graph.failNext((r) => r.method === "GET" && r.path.endsWith("approot:/metadata"), { status: 404, json: {} });
    const id = await client.uploadBlob(token, "metadata/dev.json.gz.enc", new Uint8Array(1), null);
    expect(graph.pathOf(id)).toBe("metadata/dev.json.gz.enc");
    expect(graph.server.requests.some((r) => r.method === "POST")).toBe(true);
  });

  it("sends exactly 4 MiB and refuses one byte more before any request", async () => {
    const id = await client.uploadBlob(token, "big", new Uint8Array(ONEDRIVE_SIMPLE_UPLOAD_LIMIT), null);
    expect(graph.items.get(id)!.bytes.byteLength).toBe(ONEDRIVE_SIMPLE_UPLOAD_LIMIT);
    const start = graph.server.requests.length;
    await expect(client.uploadBlob(token, "images/b/b.png", new Uint8Array(ONEDRIVE_SIMPLE_UPLOAD_LIMIT + 1), null)).rejects.toThrow(
      /images\/b\/b\.png.*4194305 bytes.*4194304-byte simple-upload limit.*not implemented/,
    );
    expect(graph.server.requests.length).toBe(start);
  });

  it("lists every file across delta pages with paths relative to the app folder", async () => {
    await client.uploadBlob(token, "_e2ee_salt", new Uint8Array(16), null);
    await client.uploadBlob(token, "metadata/dev.json.gz.enc", new Uint8Array(1), null);
    const gone = await client.uploadBlob(token, "images/x/x.png", new Uint8Array(1), null);
    await client.deleteFile(token, gone);
    await client.deleteFile(token, gone); // already gone counts as done
    graph.extraDelta = [{ id: "outside", name: "notes.txt", file: {}, parentReference: { path: "/drive/root:/Documents" } }];
    const names = (await client.listAllFiles(token)).map((file) => file.name).sort();
    expect(names).toEqual(["_e2ee_salt", "metadata/dev.json.gz.enc"]);

    const page = await client.getChangesPage(token, null);
    expect(page.nextPageToken).toMatch(/delta\?page=1$/);
    const last = await client.getChangesPage(token, `${graph.server.origin}/v1.0/me/drive/items/approot/delta?page=3`);
    expect(last.newStartPageToken).toMatch(/token=after$/);
    expect(last.changes).toContainEqual({ fileId: "outside", removed: true });
  });

  it("finds files by path, answers nothing for a missing one, and gives the start cursor", async () => {
    const id = await client.uploadBlob(token, "sync_manifest.json.enc", new Uint8Array(2), null);
    expect(await client.findFileByName(token, "sync_manifest.json.enc")).toEqual({ id, name: "sync_manifest.json.enc" });
    expect(await client.findFileByName(token, "nothing")).toBeNull();
    expect(await client.getStartCursor(token)).toMatch(/token=now$/);
    graph.failNext((r) => r.query.get("token") === "latest", { json: { value: [] } });
    await expect(client.getStartCursor(token)).rejects.toThrow("Graph delta (latest) returned no delta link");
  });

  it("reads the account and the quota, preferring the stated remaining space", async () => {
    expect(await client.getConnectedAccountEmail(token)).toBe("someone@example.org");
    expect(await client.getStorageQuota(token)).toEqual({ limitBytes: null, usedBytes: 5, freeBytes: 95 });
  });

  it("looks the app folder up again after forget", async () => {
    await client.listAllFiles(token);
    await client.listAllFiles(token);
    const lookups = () => graph.server.requests.filter((r) => r.path === "/v1.0/me/drive/special/approot").length;
    const before = lookups();
    client.forget();
    await client.listAllFiles(token);
    expect(lookups()).toBe(before + 1);
  });

  it("builds the sign-in address with the app-folder scope", () => {
    const url = new URL(client.buildAuthorizeUrl("http://127.0.0.1:5000", "challenge", "state"));
    expect(Object.fromEntries(url.searchParams)).toEqual({
      client_id: "graph-client",
      redirect_uri: "http://127.0.0.1:5000",
      response_type: "code",
      response_mode: "query",
      scope: "Files.ReadWrite.AppFolder offline_access",
      code_challenge: "challenge",
      code_challenge_method: "S256",
      state: "state",
    });
  });
});
