// The front end's sync engine between two devices, each a real serve host
// with its own data directory, through the loopback stand-in for Google
// Drive. The engine runs here in Node with the page's HTTP bridge pointed at
// one host or the other; what each host's commands answer afterwards (rows,
// stored files) is what counts.
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { setTransport } from "../../src/ipc/bridge";
import type { Persona, PromptChunk, SourceImage } from "../../src/ipc/bindings.generated";
import { decryptEnvelope, deriveSyncKey } from "../../src/features/sync/crypto";
import { startFakeGoogle, type FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { SyncInterruptedError } from "../../src/features/sync/errors";
import { startServeHost } from "./serveHost";
import { ACCESS_TOKEN, Device, PROVIDER, stored, tick } from "./syncDevice";

let google: FakeGoogle;
let key: CryptoKey;

/** Image uploads that created a drive object, by file name, counted from `from` on. */
function createdUploads(from: number): string[] {
  return google.server.requests
    .slice(from)
    .filter((request) => request.method === "POST" && request.path === "/upload/drive/v3/files")
    .map((request) => /"name":"([^"]+)"/.exec(request.body)?.[1] ?? "")
    .filter((name) => name.startsWith("images/"));
}


describe("sync between two devices through the drive", () => {
  let a: Device;
  let b: Device;
  const shared: { persona?: Persona; spare?: Persona; images: SourceImage[] } = { images: [] };

  beforeAll(async () => {
    google = await startFakeGoogle();
    google.validAccessTokens.add(ACCESS_TOKEN);
    google.quota = { limit: String(1e9), usage: "0" };
    key = await deriveSyncKey("two devices, one passphrase", new Uint8Array(16).fill(7));
    const [hostA, hostB] = await Promise.all([startServeHost(), startServeHost()]);
    a = new Device(hostA, google, key);
    b = new Device(hostB, google, key);
  });

  afterAll(async () => {
    setTransport(null);
    await a?.host.stop();
    await b?.host.stop();
    await google?.close();
  });

  it("sends device A's library up on its first sync and brings all of it to device B", async () => {
    const persona = await a.call<Persona>("create_persona", { name: "Marta", description: "first" });
    const spare = await a.call<Persona>("create_persona", { name: "Spare", description: null });
    const first = await a.importPng("first.png", [200, 80, 40]);
    const second = await a.importPng("second.png", [40, 90, 200]);
    await a.call("create_persona_source_image_mapping", { personaId: persona.id, sourceImageId: first.id });
    const chunk = await a.call<PromptChunk>("create_prompt_chunk", {
      sourceImageId: first.id,
      input: { category: "LIGHTING_COLOR", textEn: "golden hour glow", confidence: 0.9 },
    });
    Object.assign(shared, { persona, spare, images: [first, second] });

    const pushed = await a.sync();
    expect(pushed).toMatchObject({ fullPull: true, pulled: 0, pulledFiles: 0 });
    // The bundle and both originals went up, sealed: no plain picture is on the drive.
    expect(pushed.pushed).toBeGreaterThanOrEqual(3);
    expect(google.names()).toEqual(expect.arrayContaining([stored(first), stored(second)]));
    for (const file of google.files.values()) expect(file.bytes.subarray(1, 4)).not.toEqual(Buffer.from("PNG"));

    const pulled = await b.sync();
    expect(pulled.fullPull).toBe(true);
    expect(pulled.pulledFiles).toBeGreaterThanOrEqual(2);
    const personas = await b.personas();
    expect(personas.get(persona.id)).toMatchObject({ name: "Marta", description: "first" });
    expect(personas.get(spare.id)?.name).toBe("Spare");
    const images = await b.images();
    for (const image of [first, second]) {
      expect(images.get(image.id)?.imageLocalPath).toBe(join(b.host.dataHome, "com.corvana.app", stored(image)));
      expect((await b.file(stored(image))).equals(await a.file(stored(image)))).toBe(true);
    }
    const mappings = await b.call<Array<{ personaId: string; sourceImageId: string; isDeleted: boolean }>>(
      "list_all_persona_source_image_mappings",
    );
    expect(mappings).toContainEqual(expect.objectContaining({ personaId: persona.id, sourceImageId: first.id }));
    const chunks = await b.call<PromptChunk[]>("list_all_prompt_chunks");
    expect(chunks.find((c) => c.id === chunk.id)?.textEn).toBe("golden hour glow");
  });

  it("pulls device B's later edits into device A through the change feed, without a full download", async () => {
    const persona = shared.persona!;
    await tick();
    await b.call("update_persona", { id: persona.id, description: "edited on B" });
    const added = await b.call<Persona>("create_persona", { name: "Born on B", description: null });
    const third = await b.importPng("third.png", [30, 180, 60]);
    await b.call("create_persona_source_image_mapping", { personaId: added.id, sourceImageId: third.id });
    await b.sync();

    const listsBefore = google.server.requests.filter((r) => r.path === "/drive/v3/files" && !r.query.has("q")).length;
    const result = await a.sync();
    expect(result.fullPull).toBe(false);
    expect(result.pulledFiles).toBe(1);
    // An incremental pull reads the change feed, never the whole listing.
    expect(google.server.requests.filter((r) => r.path === "/drive/v3/files" && !r.query.has("q")).length).toBe(listsBefore);

    const personas = await a.personas();
    expect(personas.get(persona.id)?.description).toBe("edited on B");
    expect(personas.get(added.id)?.name).toBe("Born on B");
    expect((await a.images()).has(third.id)).toBe(true);
    expect((await a.file(stored(third))).equals(await b.file(stored(third)))).toBe(true);
    shared.images.push(third);
  });

  it("carries deletions of a persona and a picture to the other device", async () => {
    const spare = shared.spare!;
    const gone = shared.images[1]!;
    await tick();
    await a.call("delete_persona", { id: spare.id });
    await a.call("delete_source_image", { id: gone.id });
    expect(await a.hasFile(stored(gone))).toBe(false);
    expect(await b.hasFile(stored(gone))).toBe(true);
    await a.sync();
    await b.sync();

    expect((await b.personas()).has(spare.id)).toBe(false);
    expect((await b.images()).has(gone.id)).toBe(false);
    // The picture itself is gone from B too: a delete is a delete everywhere.
    expect(await b.hasFile(stored(gone))).toBe(false);
    expect((await b.personas()).has(shared.persona!.id)).toBe(true);
    expect((await b.images()).has(shared.images[0]!.id)).toBe(true);
  });

  it("settles an edit made on both devices by the newer change, whichever device syncs last", async () => {
    const persona = shared.persona!;
    await tick();
    await b.call("update_persona", { id: persona.id, description: "older, on B" });
    await tick();
    await a.call("update_persona", { id: persona.id, description: "newer, on A" });

    // The older edit reaches the drive first; A keeps its newer one when it pulls it.
    await b.sync();
    await a.sync();
    expect((await a.personas()).get(persona.id)?.description).toBe("newer, on A");
    await b.sync();
    expect((await b.personas()).get(persona.id)?.description).toBe("newer, on A");
  });

  it("writes nothing from the drive where no row asks, and refuses copied, mismatched and replayed objects", async () => {
    // As someone with write access to the drive's folder but without the key would: copy,
    // rename and put back the sealed objects the devices wrote.
    const byName = (name: string) => [...google.files.values()].find((file) => file.name === name)!;
    const overwrite = (name: string, bytes: Uint8Array) => {
      const file = byName(name);
      file.bytes = bytes;
      google.changes.push({ fileId: file.id, removed: false, file: { id: file.id, name } });
    };
    // The drive's change feed lists a file once, as it is now: a removed one only as removed.
    const remove = (id: string) => {
      google.files.delete(id);
      google.changes.forEach((change, at) => {
        if (change.fileId === id) google.changes[at] = { fileId: id, removed: true };
      });
    };
    const refusal = async (device: Device) => {
      const error = await device.sync().catch((e: unknown) => e);
      expect(error).toMatchObject({ name: "SyncPullError" });
      return (error as Error).message;
    };
    const leftovers = () =>
      b.call<Array<{ name: string }>>("plugin:fs|read_dir", { path: "images/sync-incoming/google_drive" }).catch(() => []);
    const first = shared.images[0]!;
    const third = shared.images[2]!;
    const thirdBefore = await b.file(stored(third));

    // A valid original under a name no row has, and over another picture of other size.
    const sealedThird = byName(stored(third)).bytes;
    google.put("images/evil.html", byName(stored(first)).bytes);
    overwrite(stored(third), byName(stored(first)).bytes);
    expect(await refusal(b)).toContain(`The drive's copy of ${stored(third)} is not the picture this library records`);
    expect(await b.hasFile("images/evil.html")).toBe(false);
    expect((await b.file(stored(third))).equals(thirdBefore)).toBe(true);
    expect(await leftovers()).toEqual([]);
    overwrite(stored(third), sealedThird);
    await b.sync();

    // Device A's bundle kept under another device's name.
    const deviceA = (await a.call<{ deviceId: string }>("get_device_info")).deviceId;
    const bundleA = `metadata/${deviceA}.json.gz.enc`;
    const olderBundle = byName(bundleA).bytes;
    const copied = google.put("metadata/00000000-0000-4000-8000-00000000beef.json.gz.enc", olderBundle);
    expect(await refusal(b)).toContain(`holds the changes of another device (${deviceA}), so they were not applied.`);
    remove(copied);
    await b.sync();

    // An older bundle and manifest of device A put back after newer ones were applied and seen.
    const olderManifest = byName("sync_manifest.json.enc").bytes;
    const persona = shared.persona!;
    await tick();
    await a.call("update_persona", { id: persona.id, description: "after the copy was taken" });
    await a.sync();
    await b.sync();
    const newerBundle = byName(bundleA).bytes;
    overwrite(bundleA, olderBundle);
    expect(await refusal(b)).toContain(`The drive's ${bundleA} is older`);
    expect((await b.personas()).get(persona.id)?.description).toBe("after the copy was taken");
    overwrite(bundleA, newerBundle);
    await b.sync();

    const seen = Number(await b.call<string>("get_app_setting", { key: `sync_manifest_seen_${PROVIDER}` }));
    const olderRevision = (JSON.parse(new TextDecoder().decode(await decryptEnvelope(key, olderManifest))) as { revision: number })
      .revision;
    expect(olderRevision).toBeLessThan(seen);
    overwrite("sync_manifest.json.enc", olderManifest);
    expect((await b.bridged(() => b.engine.checkRemoteNews(PROVIDER))).manifest).toBeNull();
    // B's next push counts on from the newest revision it saw, not from the one put back.
    await tick();
    await b.call("update_persona", { id: persona.id, description: "edited on B after the replay" });
    await b.sync();
    const written = byName("sync_manifest.json.enc").bytes;
    expect((JSON.parse(new TextDecoder().decode(await decryptEnvelope(key, written))) as { revision: number }).revision).toBe(
      seen + 1,
    );
    await a.sync();
    expect((await a.personas()).get(persona.id)?.description).toBe("edited on B after the replay");
  });

  it("resumes an upload cut short by the drive and sends only what had not gone up", async () => {
    const fresh: SourceImage[] = [];
    for (let i = 0; i < 6; i += 1) fresh.push(await a.importPng(`batch-${i}.png`, [10 + i * 20, 100, 150]));
    google.failNext((r) => r.method === "POST" && r.path === "/upload/drive/v3/files" && r.body.includes('"name":"images/'), {
      status: 403,
      json: { error: { errors: [{ reason: "storageQuotaExceeded" }] } },
    });

    const firstRun = google.server.requests.length;
    const cut = await a.sync().catch((error: unknown) => error);
    expect(cut).toBeInstanceOf(SyncInterruptedError);
    const sentBefore = createdUploads(firstRun);
    const recorded = new Set((await a.records()).map((record) => record.path));
    const upBefore = fresh.filter((image) => recorded.has(stored(image))).map((image) => stored(image));
    expect(upBefore.length).toBeLessThan(fresh.length);

    const secondRun = google.server.requests.length;
    const resumed = await a.sync();
    const sentAfter = createdUploads(secondRun);
    // Each original reaches the drive once: the resumed run sends exactly the rest.
    expect(sentAfter.sort()).toEqual(fresh.map((image) => stored(image)).filter((path) => !upBefore.includes(path)).sort());
    expect(sentBefore.filter((name) => sentAfter.includes(name) && upBefore.includes(name))).toEqual([]);
    expect(resumed.pushed).toBeGreaterThanOrEqual(sentAfter.length);

    await b.sync();
    const images = await b.images();
    for (const image of fresh) {
      expect(images.has(image.id)).toBe(true);
      expect((await b.file(stored(image))).equals(await a.file(stored(image)))).toBe(true);
    }
  });
});
