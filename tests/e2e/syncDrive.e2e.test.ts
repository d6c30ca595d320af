// What the drive and the other devices see of a delete, of a push, of a
// refused sign-in, of an overwrite cut short and of two keys on one drive:
// two (and for the overwrite three) real serve hosts and the loopback
// stand-in for Google Drive, the sync engine running here in Node.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { setTransport } from "../../src/ipc/bridge";
import type { SourceImage } from "../../src/ipc/bindings.generated";
import { bundleObjectName, deriveSyncKey, encryptEnvelope, OVERWRITE_MARKER_NAME } from "../../src/features/sync/crypto";
import { GoogleDriveClient } from "../../src/features/sync/drives";
import { startFakeGoogle, type FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { forgetLocalSyncState } from "../../src/features/sync/runSync";
import { startServeHost, type ServeHost } from "./serveHost";
import { ACCESS_TOKEN, Device, PROVIDER, stored, tick } from "./syncDevice";

const GRACE_MS = 60_000;

let google: FakeGoogle;
let key: CryptoKey;
const hosts: ServeHost[] = [];
let a: Device;
let b: Device;
/** How far ahead of the real clock device A's engine believes it is. */
let aheadOnA = 0;
const shared: { images: SourceImage[] } = { images: [] };

/** The drive object a request for an object id names, by its name. */
const nameOf = (id: string) => [...google.files.values()].find((file) => file.id === id)?.name ?? `(gone ${id})`;

/** Objects downloaded from `from` on, by name, with the bytes they carried. */
function downloads(from: number): Array<{ name: string; bytes: number }> {
  return google.server.requests
    .slice(from)
    .filter((request) => request.method === "GET" && request.query.get("alt") === "media")
    .map((request) => {
      const id = decodeURIComponent(request.path.slice("/drive/v3/files/".length));
      return { name: nameOf(id), bytes: google.files.get(id)?.bytes.length ?? 0 };
    });
}

/** Pictures uploaded (created or replaced) from `from` on. */
function pictureUploads(from: number): number {
  return google.server.requests
    .slice(from)
    .filter(
      (request) =>
        (request.method === "POST" && request.path === "/upload/drive/v3/files" && request.body.includes('"name":"images/')) ||
        (request.method === "PATCH" && nameOf(request.path.split("/").pop()!).startsWith("images/")),
    ).length;
}

async function device(overrides: ConstructorParameters<typeof Device>[3] = {}): Promise<Device> {
  const host = await startServeHost();
  hosts.push(host);
  return new Device(host, google, key, { deletionGraceMs: GRACE_MS, ...overrides });
}

beforeAll(async () => {
  google = await startFakeGoogle();
  google.validAccessTokens.add(ACCESS_TOKEN);
  google.quota = { limit: String(1e9), usage: "0" };
  key = await deriveSyncKey("one drive, one key", new Uint8Array(16).fill(3));
  a = await device({ now: () => Date.now() + aheadOnA });
  b = await device();
});

afterAll(async () => {
  setTransport(null);
  await Promise.all(hosts.map((host) => host.stop()));
  await google?.close();
});

describe("sync through one drive", () => {
  it("downloads none of its own uploads on the sync after a push, nor anything another device already holds", async () => {
    for (let i = 0; i < 6; i += 1) shared.images.push(await a.importPng(`own-${i}.png`, [20 + i * 30, 60, 90]));
    await a.sync();
    const afterPush = google.server.requests.length;
    const again = await a.sync();
    // Nothing of its own came back down: at most the drive's small summary.
    expect(downloads(afterPush).filter((d) => d.name !== "sync_manifest.json.enc")).toEqual([]);
    expect(again).toMatchObject({ pushed: 0, pulled: 0, pulledFiles: 0 });

    await b.sync();
    for (const image of shared.images) expect((await b.file(stored(image))).equals(await a.file(stored(image)))).toBe(true);
    // B's pictures now have B's records: B's next sync fetches nothing again either.
    const afterPull = google.server.requests.length;
    await b.sync();
    expect(downloads(afterPull).filter((d) => d.name !== "sync_manifest.json.enc")).toEqual([]);
  });

  it("fetches no picture on a reconnect of an unchanged library and sends none again", async () => {
    await b.bridged(() => forgetLocalSyncState(PROVIDER, null));
    const from = google.server.requests.length;
    const result = await b.sync();
    expect(result.fullPull).toBe(true);
    expect(downloads(from).filter((d) => d.name.startsWith("images/"))).toEqual([]);
    expect(pictureUploads(from)).toBe(0);
    // The pictures are recorded again under the drive's objects.
    const recorded = new Map((await b.records()).map((record) => [record.path, record.remoteId]));
    for (const image of shared.images) expect(recorded.get(stored(image))).toBeTruthy();
  });

  it("keeps a deleted picture's drive object for the grace period, so a later edit elsewhere brings it back everywhere", async () => {
    const revived = shared.images[0]!;
    await a.call("delete_source_image", { id: revived.id });
    expect(await a.hasFile(stored(revived))).toBe(false);
    await tick();
    // B renames it before it hears of the delete: the later change wins.
    await b.call("update_source_image", { id: revived.id, originalName: "kept on B.png" });
    await a.sync();
    expect(google.names()).toContain(stored(revived));
    await b.sync();
    expect(await b.hasFile(stored(revived))).toBe(true);
    const result = await a.sync();
    expect((await a.images()).get(revived.id)?.originalName).toBe("kept on B.png");
    expect((await a.file(stored(revived))).equals(await b.file(stored(revived)))).toBe(true);
    expect(result.pulledFiles).toBeGreaterThanOrEqual(1);
  });

  it("removes a deleted picture everywhere: the other device's files, then the drive object after the grace period", async () => {
    const gone = shared.images[1]!;
    await a.call("delete_source_image", { id: gone.id });
    await a.sync();
    await b.sync();
    expect(await b.hasFile(stored(gone))).toBe(false);
    expect((await b.images()).has(gone.id)).toBe(false);
    // Still on the drive within the grace period; gone from it by the first push after.
    expect(google.names()).toContain(stored(gone));
    aheadOnA = GRACE_MS + 5_000;
    await a.sync();
    expect(google.names()).not.toContain(stored(gone));
    // The row stays a tombstone on both.
    expect((await a.call<SourceImage | null>("get_source_image", { id: gone.id }))).toBeNull();
  });

  it("sends a picture again when its drive object went while this device still keeps the picture", async () => {
    const kept = shared.images[2]!;
    await a.call("delete_source_image", { id: kept.id });
    await a.sync();
    await tick();
    await b.call("update_source_image", { id: kept.id, originalName: "still wanted.png" });
    // A's clock is past the grace period: its push removes the object before B's edit arrives.
    await a.sync();
    expect(google.names()).not.toContain(stored(kept));
    await b.sync();
    expect(google.names()).toContain(stored(kept));
    await a.sync();
    expect((await a.file(stored(kept))).equals(await b.file(stored(kept)))).toBe(true);
  });

  it("renews a refused access token once and finishes the run; a second refusal says what disconnecting loses", async () => {
    let current = "token-before";
    let renewals = 0;
    let renewedValid = true;
    google.validAccessTokens.add(current);
    const c = await device({
      getAccessToken: async () => current,
      renewAccessToken: async () => {
        renewals += 1;
        current = `token-${renewals}`;
        if (renewedValid) google.validAccessTokens.add(current);
        return current;
      },
    });
    await c.sync();
    await c.importPng("while-signed-in.png", [1, 2, 3]);
    // Revoked on the service's side before it expired.
    google.validAccessTokens.delete(current);
    const result = await c.sync();
    expect(renewals).toBe(1);
    expect(result.pushed).toBeGreaterThanOrEqual(1);

    renewedValid = false;
    google.validAccessTokens.delete(current);
    await c.importPng("after-revoke.png", [3, 2, 1]);
    const error = (await c.sync().catch((e: unknown) => e)) as Error & { errorClass?: string };
    expect(error.errorClass).toBe("auth");
    expect(error.message).toContain("refused the sign-in again");
    expect(error.message).toContain("everything already on the drive stay");
    expect(renewals).toBe(2);
  });

  it("stops an overwrite whose host has gone, and the other device is told whose overwrite is under way", async () => {
    const c = await device();
    await c.sync();
    const { deviceName } = await c.call<{ deviceName: string }>("get_device_info");
    const before = google.names().length;
    let deletions = 0;
    let afterDeath = 0;
    // C's host goes away after the third deletion, the page still running.
    const dying = new Device(c.host, google, key, {
      client: () => {
        const client = new GoogleDriveClient(google.config);
        const remove = client.deleteFile.bind(client);
        client.deleteFile = async (token, id) => {
          if (hosts.includes(c.host) && deletions === 3) {
            hosts.splice(hosts.indexOf(c.host), 1);
            await c.host.stop();
          }
          if (!hosts.includes(c.host)) afterDeath += 1;
          deletions += 1;
          return remove(token, id);
        };
        return client;
      },
    });
    const stopped = await dying.sync("force-push").catch((e: unknown) => e);
    expect(stopped).toBeInstanceOf(Error);
    // Only deletions already under way when the host went; most of the drive is still there.
    expect(afterDeath).toBeLessThanOrEqual(3);
    expect(google.names().length).toBeGreaterThan(before - 8);
    expect(google.names()).toContain(OVERWRITE_MARKER_NAME);

    // The sync page of the other device says so before anyone presses Sync…
    expect((await b.bridged(() => b.engine.checkRemoteNews(PROVIDER))).overwriteBy).toBe(deviceName);
    // …and a run there stops before it fetches or sends anything.
    const refused = (await b.sync().catch((e: unknown) => e)) as Error;
    expect(refused.name).toBe("OverwriteUnderwayError");
    expect(refused.message).toContain(`An overwrite from "${deviceName}" is under way`);
    // The marker goes once an overwrite finishes; here B's own overwrite replaces the stranded one.
    await b.sync("force-push");
    expect(google.names()).not.toContain(OVERWRITE_MARKER_NAME);
    await a.sync();
  });

  it("refuses a drive that holds data under two keys, naming whose key reads what", async () => {
    const otherKey = await deriveSyncKey("a second passphrase", new Uint8Array(16).fill(3));
    const stranger = "0badc0de-0000-4000-8000-000000000001";
    const sealed = await encryptEnvelope(otherKey, new TextEncoder().encode('{"format":"corvana-metadata"}'));
    const id = google.put(bundleObjectName(stranger), sealed);
    const uploadsBefore = pictureUploads(0);

    const mixed = (await a.sync().catch((e: unknown) => e)) as Error;
    expect(mixed.name).toBe("DriveKeyMismatchError");
    expect(mixed.message).toContain("two different keys");
    // B's bundle (the last overwrite's) reads with this key, the stranger's does not.
    const { deviceId: fromB } = await b.call<{ deviceId: string }>("get_device_info");
    expect(mixed.message).toContain(`reads the changes of the device ${fromB.slice(0, 8)}`);
    expect(mixed.message).toContain("but not those of the device 0badc0de");
    expect(mixed.message).toContain("Overwrite");
    expect(mixed.message).not.toMatch(/try again to finish/i);

    // A device holding the other key writes nothing to this drive.
    const d = await device({ getKey: () => otherKey });
    const wrong = (await d.sync().catch((e: unknown) => e)) as Error;
    expect(wrong.name).toBe("DriveKeyMismatchError");
    expect(pictureUploads(0)).toBe(uploadsBefore);
    google.files.delete(id);
  });
});
