// One device of a sync test: a real serve host with its own data directory,
// the page's HTTP bridge pointed at it, and a sync engine of its own talking
// to the loopback stand-in for Google Drive. The engine runs here in Node;
// what the host's commands answer afterwards (rows, stored files) is what
// counts.
import { randomUUID } from "node:crypto";

import { expect } from "vitest";

import { createHttpTransport, setTransport, type IpcTransport } from "../../src/ipc/bridge";
import type { Persona, SourceImage, SyncRecordDto } from "../../src/ipc/bindings.generated";
import { GoogleDriveClient } from "../../src/features/sync/drives";
import type { FakeGoogle } from "../../src/features/sync/drives/testing/fakeGoogle";
import { createSyncEngine, type SyncEngineDeps, type SyncMode, type SyncRunResult } from "../../src/features/sync/runSync";
import { createSyncRunRegistry } from "../../src/features/sync/syncRunRegistry";
import { png } from "./png";
import type { ServeHost } from "./serveHost";

export const PROVIDER = "google_drive";
export const ACCESS_TOKEN = "e2e-access-token";

export class Device {
  readonly transport: IpcTransport;
  readonly engine: ReturnType<typeof createSyncEngine>;

  constructor(
    readonly host: ServeHost,
    google: FakeGoogle,
    key: CryptoKey,
    overrides: Partial<SyncEngineDeps> = {},
  ) {
    this.transport = createHttpTransport({ token: host.token, baseUrl: host.origin });
    this.engine = createSyncEngine({
      client: () => new GoogleDriveClient(google.config),
      getAccessToken: async () => ACCESS_TOKEN,
      getKey: () => key,
      registry: createSyncRunRegistry(),
      // Retries wait no time here; the pools still count them.
      sleep: async () => {},
      random: () => 0,
      ...overrides,
    });
  }

  async call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return (await this.transport.invoke(command, JSON.stringify(args))) as T;
  }

  /** One sync run with the bridge pointed at this device for its whole length. */
  async sync(mode: SyncMode = "sync"): Promise<SyncRunResult> {
    return this.bridged(() => this.engine.runSync(PROVIDER, mode));
  }

  async bridged<T>(body: () => Promise<T>): Promise<T> {
    setTransport(this.transport);
    try {
      return await body();
    } finally {
      setTransport(null);
    }
  }

  async importPng(name: string, rgb: [number, number, number]): Promise<SourceImage> {
    const query = new URLSearchParams({ name, importId: randomUUID() });
    const response = await fetch(`${this.host.origin}/import?${query.toString()}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream", Authorization: `Bearer ${this.host.token}` },
      body: new Uint8Array(png(96 + rgb[0], 64, rgb)),
    });
    expect(response.status).toBe(200);
    return (await response.json()) as SourceImage;
  }

  async personas(): Promise<Map<string, Persona>> {
    const list = await this.call<Persona[]>("list_personas");
    return new Map(list.map((persona) => [persona.id, persona]));
  }

  /** The library's own images (not the built-in demo card), by id. */
  async images(): Promise<Map<string, SourceImage>> {
    const list = await this.call<SourceImage[]>("list_all_source_images");
    return new Map(list.map((image) => [image.id, image]));
  }

  async file(path: string): Promise<Buffer> {
    return Buffer.from(await this.call<number[]>("plugin:fs|read_file", { path }));
  }

  async hasFile(path: string): Promise<boolean> {
    return this.call<boolean>("plugin:fs|exists", { path });
  }

  async records(): Promise<SyncRecordDto[]> {
    return this.call<SyncRecordDto[]>("list_sync_records", { provider: PROVIDER });
  }
}

/** Where a picture stands below the data directory, as the drive and the file commands name it. */
export function stored(image: SourceImage): string {
  return image.imageLocalPath.slice(image.imageLocalPath.lastIndexOf("images/"));
}

/** Change stamps count whole seconds: this wait gives the next edit a later stamp than the last one. */
export const tick = () => new Promise((done) => setTimeout(done, 1100));
