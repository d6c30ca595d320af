// What a sync moves over the network when there is nothing new to move: the
// sync right after a push of many pictures, and a reconnect (this device's
// sync records forgotten) of an unchanged library. Prints one line of figures
// per case; the assertions are the figures that must be nothing.
//
//   SYNC_BENCH_PICTURES=500 scripts/test-e2e tests/e2e/syncTransfer.e2e.test.ts
//
// (default 40 pictures, so that the suite stays quick).
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { setTransport } from "../../src/ipc/bridge";
import { deriveSyncKey } from "../../src/features/sync/crypto";
import { startFakeGoogle, type FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { forgetLocalSyncState } from "../../src/features/sync/runSync";
import { startServeHost, type ServeHost } from "./serveHost";
import { ACCESS_TOKEN, Device, PROVIDER } from "./syncDevice";

const PICTURES = Number(process.env.SYNC_BENCH_PICTURES ?? 40);

let google: FakeGoogle;
const hosts: ServeHost[] = [];
let a: Device;

/** Requests and bytes the drive answered from request `from` on, downloads of objects apart. */
function traffic(from: number) {
  const requests = google.server.requests.slice(from);
  const media = requests.filter((request) => request.method === "GET" && request.query.get("alt") === "media");
  const bytes = media.reduce((sum, request) => {
    const id = decodeURIComponent(request.path.slice("/drive/v3/files/".length));
    return sum + (google.files.get(id)?.bytes.length ?? 0);
  }, 0);
  const pictures = media.filter((request) => {
    const id = decodeURIComponent(request.path.slice("/drive/v3/files/".length));
    return google.files.get(id)?.name.startsWith("images/") ?? false;
  }).length;
  const uploads = requests.filter((request) => request.method === "POST" || request.method === "PATCH").length;
  return { requests: requests.length, downloads: media.length, pictures, bytes, uploads };
}

function report(label: string, figures: ReturnType<typeof traffic>, seconds: number) {
  console.log(
    `sync transfer | ${label} | ${PICTURES} pictures | ${figures.requests} requests, ${figures.downloads} downloads ` +
      `(${figures.pictures} pictures), ${(figures.bytes / 1e6).toFixed(2)} MB down, ${figures.uploads} uploads, ${seconds.toFixed(1)} s`,
  );
}

beforeAll(async () => {
  google = await startFakeGoogle();
  google.validAccessTokens.add(ACCESS_TOKEN);
  google.quota = { limit: String(1e12), usage: "0" };
  const key = await deriveSyncKey("figures", new Uint8Array(16).fill(9));
  const host = await startServeHost();
  hosts.push(host);
  a = new Device(host, google, key);
}, 600_000);

afterAll(async () => {
  setTransport(null);
  await Promise.all(hosts.map((host) => host.stop()));
  await google?.close();
});

describe("what a sync with nothing new moves", () => {
  it(
    "after a push, and on a reconnect of an unchanged library",
    async () => {
      for (let i = 0; i < PICTURES; i += 1) await a.importPng(`bench-${i}.png`, [i % 256, (i * 7) % 256, (i * 13) % 256]);
      await a.sync();

      let from = google.server.requests.length;
      let started = performance.now();
      await a.sync();
      const afterPush = traffic(from);
      report("the sync right after the push", afterPush, (performance.now() - started) / 1000);
      expect(afterPush.pictures).toBe(0);
      expect(afterPush.bytes).toBeLessThan(1e6);

      await a.bridged(() => forgetLocalSyncState(PROVIDER, null));
      from = google.server.requests.length;
      started = performance.now();
      await a.sync();
      const reconnect = traffic(from);
      report("a reconnect of the unchanged library", reconnect, (performance.now() - started) / 1000);
      expect(reconnect.pictures).toBe(0);
    },
    1_800_000,
  );
});
