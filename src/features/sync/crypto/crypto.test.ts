import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { GoogleDriveClient } from "../drives/googleDrive";
import { startFakeGoogle, type FakeGoogle } from "../drives/testing/fakeGoogle";
import { decodeBundle, encodeBundle, InvalidBundleError, openBundle, sealBundle } from "./bundle";
import { decryptEnvelope, encryptEnvelope, sha256Hex } from "./envelope";
import { PBKDF2_ITERATIONS, deriveStandardSyncKey, deriveSyncKey, ensureSalt, standardSecret } from "./keys";
import type { SyncDriveClient } from "../drives/types";
import { bundleDeviceId, isSafeStoragePath } from "./layout";
import { manifestHasNews, manifestStats, readManifest, readSeenRevision, validateManifest, writeManifest } from "./manifest";
import { verifySyncKey, WrongKeyError } from "./verify";

const bytes = (text: string) => new TextEncoder().encode(text);
const salt = new Uint8Array(16).fill(7);

let key: CryptoKey;
let otherKey: CryptoKey;

beforeAll(async () => {
  [key, otherKey] = await Promise.all([deriveSyncKey("correct horse", salt), deriveSyncKey("wrong horse", salt)]);
});

describe("envelope", () => {
  it.each([0, 1, 1000])("adds exactly 28 bytes to %i bytes of content", async (size) => {
    const plain = new Uint8Array(size).fill(3);
    const sealed = await encryptEnvelope(key, plain);
    expect(sealed.byteLength).toBe(size + 28);
    expect(Array.from(await decryptEnvelope(key, sealed))).toEqual(Array.from(plain));
  });

  it("uses a fresh vector each time", async () => {
    const [a, b] = await Promise.all([encryptEnvelope(key, bytes("same")), encryptEnvelope(key, bytes("same"))]);
    expect(Buffer.from(a).equals(Buffer.from(b))).toBe(false);
    expect(new TextDecoder().decode(await decryptEnvelope(key, b))).toBe("same");
  });

  it("refuses a wrong key, a damaged byte and a too-short object", async () => {
    const sealed = await encryptEnvelope(key, bytes("secret"));
    await expect(decryptEnvelope(otherKey, sealed)).rejects.toThrow();
    const damaged = sealed.slice();
    damaged[15] = damaged[15]! ^ 1;
    await expect(decryptEnvelope(key, damaged)).rejects.toThrow();
    await expect(decryptEnvelope(key, sealed.subarray(0, 27))).rejects.toThrow(/at least 28 bytes/);
  });

  it("hashes as 64 lower-case hex digits", async () => {
    expect(await sha256Hex(bytes("abc"))).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});

describe("standard-mode secret", () => {
  it("ignores surrounding blanks and letter case of the account address", async () => {
    expect(standardSecret("  Person@Example.COM \n")).toBe(standardSecret("person@example.com"));
    const [a, b] = await Promise.all([
      deriveSyncKey(standardSecret(" Person@Example.COM "), salt),
      deriveSyncKey(standardSecret("person@example.com"), salt),
    ]);
    expect(new TextDecoder().decode(await decryptEnvelope(b, await encryptEnvelope(a, bytes("ok"))))).toBe("ok");
  });
});

describe("storage paths", () => {
  it.each([
    ["images/a/b.png", true],
    ["thumbnails/id-1/id-1.jpg", true],
    ["images/../b.png", false],
    ["images/./b.png", false],
    ["images/con.png", false],
    ["images/LPT9/x", false],
    ["images/com10/x", true],
    ["images/a./b", false],
    ["images/a b/c", false],
    ["images//b", false],
    ["/images/b", false],
    ["images/ä.png", false],
    ["", false],
  ])("%j safe: %s", (path, safe) => {
    expect(isSafeStoragePath(path)).toBe(safe);
  });
});

describe("bundle names", () => {
  it.each([
    ["metadata/dev-1.json.gz.enc", "dev-1"],
    ["metadata/.json.gz.enc", null],
    ["metadata/a/b.json.gz.enc", null],
    ["metadata/dev-1.json.enc", null],
    ["images/dev.json.gz.enc", null],
  ])("%s → %s", (name, device) => {
    expect(bundleDeviceId(name)).toBe(device);
  });
});

const goodManifest = {
  revision: 3,
  lastSyncedAt: "2026-01-01T00:00:00.000Z",
  lastSyncedBy: { deviceId: "dev-1", deviceName: "Laptop", os: "Linux" },
  stats: { thumbnailCount: 1, originalCount: 2, metadataVersion: 1, totalBytes: 90 },
};

describe("manifest validation", () => {
  it.each([
    ["revision 0", { revision: 0 }],
    ["revision 1.5", { revision: 1.5 }],
    ["an unreadable date", { lastSyncedAt: "yesterday" }],
    ["no device id", { lastSyncedBy: { deviceId: "", deviceName: "x", os: "y" } }],
    ["a negative total", { stats: { ...goodManifest.stats, totalBytes: -1 } }],
    ["no stats", { stats: null }],
  ])("refuses %s", (_label, change) => {
    expect(validateManifest({ ...goodManifest, ...change })).toBeNull();
  });

  it("reads a missing original count as 0", () => {
    const { originalCount: _dropped, ...stats } = goodManifest.stats;
    expect(validateManifest({ ...goodManifest, stats })?.stats.originalCount).toBe(0);
  });

  it("counts checkpoints into stats and tells news from other devices", () => {
    const record = (path: string, sizeBytes: number) => ({ path, sizeBytes, contentSha256: "", localMtimeSecs: null, remoteId: null });
    expect(
      manifestStats([record("thumbnails/a/a.jpg", 10), record("images/a/a.png", 20), record("metadata/d.json.gz.enc", -5)]),
    ).toEqual({ thumbnailCount: 1, originalCount: 1, metadataVersion: 1, totalBytes: 10 + 20 + 0 + 3 * 28 });
    const manifest = validateManifest(goodManifest);
    expect(manifestHasNews(manifest, readSeenRevision("2"), "dev-2")).toBe(true);
    expect(manifestHasNews(manifest, readSeenRevision("3"), "dev-2")).toBe(false);
    expect(manifestHasNews(manifest, readSeenRevision("junk"), "dev-1")).toBe(false);
    expect(manifestHasNews(null, 0, "dev-2")).toBe(false);
  });
});

describe("bundle bytes", () => {
  const document = {
    format: "corvana-metadata",
    version: 1,
    deviceId: "dev-1",
    writtenAt: "2026-01-01 00:00:00",
    tables: { personas: [{ id: "p1" }] },
  };

  afterEach(() => vi.unstubAllGlobals());

  it("round-trips compressed, and fills absent tables", async () => {
    const sealed = await sealBundle(key, document);
    const plain = await decryptEnvelope(key, sealed);
    expect([plain[0], plain[1]]).toEqual([0x1f, 0x8b]);
    const read = await openBundle(key, sealed);
    expect(read.tables.personas).toEqual([{ id: "p1" }]);
    expect(read.tables.tag_translations).toEqual([]);
  });

  it("stores plain JSON without compression streams, readable by anyone", async () => {
    vi.stubGlobal("CompressionStream", undefined);
    const plain = await encodeBundle(document);
    expect(new TextDecoder().decode(plain)).toBe(JSON.stringify(document));
    vi.unstubAllGlobals();
    expect((await decodeBundle(plain)).deviceId).toBe("dev-1");
  });

  it.each([
    ["a list", [], "not an object"],
    ["another format", { ...document, format: "other" }, "unknown format"],
    ["version 2", { ...document, version: 2 }, "unsupported version 2"],
    ["no device", { ...document, deviceId: "" }, "no device id"],
    ["a table that is not a list", { ...document, tables: { prompt_chunks: {} } }, "prompt_chunks is not a list"],
  ])("refuses %s", async (_label, value, detail) => {
    const error = await decodeBundle(bytes(JSON.stringify(value))).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(InvalidBundleError);
    expect((error as Error).message).toBe(`Not a readable metadata bundle: ${detail}`);
  });

  it("refuses bytes that are not JSON, gzip it cannot undo, and a wrong key", async () => {
    await expect(decodeBundle(bytes("{oops"))).rejects.toThrow(/^Not a readable metadata bundle: /);
    vi.stubGlobal("DecompressionStream", undefined);
    await expect(decodeBundle(await encodeBundle(document))).rejects.toThrow(
      "Not a readable metadata bundle: this system's webview cannot decompress gzip",
    );
    vi.unstubAllGlobals();
    await expect(openBundle(otherKey, await sealBundle(key, document))).rejects.toBeInstanceOf(InvalidBundleError);
  });
});

describe("key derivation known answers", () => {
  // Envelopes sealed outside this code base (PBKDF2-HMAC-SHA-256, 600,000
  // rounds, 32-byte AES-256-GCM key; salt 00..0f, vector a0..ab, text
  // "corvana"). Every backup ever written depends on these staying readable.
  const kSalt = Uint8Array.from({ length: 16 }, (_, i) => i);
  const envelope = (sealed: string) =>
    Uint8Array.from(Buffer.from(`a0a1a2a3a4a5a6a7a8a9aaab${sealed}`, "hex"));
  const open = async (key: CryptoKey, sealed: string) =>
    new TextDecoder().decode(await decryptEnvelope(key, envelope(sealed)));

  it("derives the passphrase key and the account key every existing backup was written with", async () => {
    expect(PBKDF2_ITERATIONS).toBe(600_000);
    expect(standardSecret(" Person@Example.COM \n")).toBe("corvana-sync-standard-v1:person@example.com");
    const account = { getConnectedAccountEmail: async () => " Person@Example.COM " } as unknown as SyncDriveClient;
    const [passphraseKey, accountKey] = await Promise.all([
      deriveSyncKey("correct horse battery staple", kSalt),
      deriveStandardSyncKey(account, "token", kSalt),
    ]);
    expect(await open(passphraseKey, "c801c1f61a5ba45d4f5fbb5f3d940dab06c2873b208572")).toBe("corvana");
    expect(await open(accountKey, "5053eef7be1d72123742d0990792f739f378f3a7592f52")).toBe("corvana");
  });
});

describe("on the drive", () => {
  let google: FakeGoogle;
  let client: GoogleDriveClient;
  const token = "access-test";

  beforeAll(async () => {
    google = await startFakeGoogle();
    google.validAccessTokens.add(token);
    client = new GoogleDriveClient(google.config);
  });
  afterEach(() => {
    google.files.clear();
    setTransport(null);
  });
  afterAll(() => google.close());

  it("makes one salt when two status reads ask at once", async () => {
    const [a, b] = await Promise.all([ensureSalt(client, token), ensureSalt(client, token)]);
    expect(Array.from(a)).toEqual(Array.from(b));
    expect(google.names()).toEqual(["_e2ee_salt"]);
  });

  it("settles on the oldest salt when two exist, whatever order the drive lists them in", async () => {
    google.put("_e2ee_salt", new Uint8Array(16).fill(2), "2027-01-02T00:00:00.000Z");
    google.put("_e2ee_salt", new Uint8Array(16).fill(1), "2027-01-01T00:00:00.000Z");
    expect(Array.from(await ensureSalt(client, token))).toEqual(new Array(16).fill(1));
    // A device that made its own just after another did reads back the older one.
    google.files.clear();
    const racing = Object.create(client) as GoogleDriveClient;
    racing.uploadBlob = async (...args) => {
      const id = await client.uploadBlob(...args);
      google.put("_e2ee_salt", new Uint8Array(16).fill(9), "2026-12-31T00:00:00.000Z");
      return id;
    };
    expect(Array.from(await ensureSalt(racing, token))).toEqual(new Array(16).fill(9));
    expect(google.names()).toEqual(["_e2ee_salt", "_e2ee_salt"]);
  });

  it("makes the salt once and reuses it", async () => {
    const first = await ensureSalt(client, token);
    expect(first.byteLength).toBe(16);
    const again = await ensureSalt(client, token);
    expect(Array.from(again)).toEqual(Array.from(first));
    expect(google.names()).toEqual(["_e2ee_salt"]);
  });

  it("verifies an empty drive, a readable bundle behind a foreign manifest, and refuses a wrong key", async () => {
    google.put("_e2ee_salt", salt);
    expect(await verifySyncKey(client, token, key)).toBe("empty");
    google.put("sync_manifest.json.enc", await encryptEnvelope(otherKey, bytes("{}")));
    google.put("images/x/x.png", await encryptEnvelope(otherKey, bytes("img")));
    google.put("metadata/dev-1.json.gz.enc", await encryptEnvelope(key, bytes("bundle")));
    expect(await verifySyncKey(client, token, key)).toBe("verified");
    const error = await verifySyncKey(client, token, await deriveSyncKey("third", salt)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WrongKeyError);
    expect((error as Error).message).toMatch(/^This key cannot read the data already on the drive/);
  });

  it("raises a failed download instead of calling the key wrong", async () => {
    google.put("metadata/dev-1.json.gz.enc", await encryptEnvelope(key, bytes("bundle")));
    google.failNext((r) => r.query.get("alt") === "media", { status: 503 });
    await expect(verifySyncKey(client, token, key)).rejects.toMatchObject({ name: "SyncHttpError", status: 503 });
  });

  it("writes successive revisions and replaces a damaged manifest in place", async () => {
    setTransport({
      invoke: async (command) => {
        if (command === "get_device_info") return { deviceId: "dev-9", deviceName: "Desk", os: "Linux" };
        throw `unexpected ${command}`;
      },
      listen: async () => () => {},
    });
    const damagedId = google.put("sync_manifest.json.enc", bytes("not an envelope at all, too long to be short"));
    expect(await readManifest(client, token, key)).toEqual({ manifest: null, fileId: damagedId, unreadable: true });
    expect(await writeManifest(client, token, key, [])).toBe(1);
    expect(await writeManifest(client, token, key, [])).toBe(2);
    const read = await readManifest(client, token, key);
    expect(read.fileId).toBe(damagedId);
    expect(read.manifest).toMatchObject({ revision: 2, lastSyncedBy: { deviceId: "dev-9", deviceName: "Desk", os: "Linux" } });
    expect(read.manifest!.lastSyncedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(google.names()).toEqual(["sync_manifest.json.enc"]);
  });

  it("answers nothing when the manifest cannot be written", async () => {
    setTransport({
      invoke: async () => ({ deviceId: "dev-9", deviceName: "Desk", os: "Linux" }),
      listen: async () => () => {},
    });
    google.failNext((r) => r.method === "POST", { status: 500 });
    await expect(writeManifest(client, token, key, [])).resolves.toBeNull();
  });
});
