// An in-memory drive for tests of the sync engine: the client interface over
// a map of objects, with a hook that can fail any request on purpose.

import type { DriveChange, DriveChangesPage, DriveFile, StorageQuota, SyncDriveClient, TokenSet } from "../drives";

export type DriveOperation = "upload" | "download" | "delete" | "list" | "changes" | "quota" | "find";

export class MemoryDrive implements SyncDriveClient {
  readonly objects = new Map<string, { name: string; bytes: Uint8Array }>();
  readonly log: Array<{ op: DriveOperation; name?: string; id?: string }> = [];
  /** Changes since the start, in order; a cursor is an index into it. */
  private readonly changes: DriveChange[] = [];
  private nextId = 1;
  quota: StorageQuota = { limitBytes: 1e12, usedBytes: 0, freeBytes: 1e12 };
  pageSize = 1000;
  /** Throw from here to fail a request; called before the request does anything. */
  fail: (op: DriveOperation, nameOrId: string) => void = () => {};
  signal: AbortSignal | null = null;
  forgotten = 0;

  setAbortSignal(signal: AbortSignal | null): void {
    this.signal = signal;
  }

  buildAuthorizeUrl(): string {
    return "http://127.0.0.1/unused";
  }
  async exchangeCodeForTokens(): Promise<TokenSet> {
    throw new Error("not used");
  }
  async refreshAccessToken(): Promise<TokenSet> {
    throw new Error("not used");
  }
  async getConnectedAccountEmail(): Promise<string | null> {
    return "someone@example.com";
  }

  /** Puts an object as another device would, recorded as a change. */
  put(name: string, bytes: Uint8Array): string {
    const existing = [...this.objects].find(([, object]) => object.name === name);
    const id = existing?.[0] ?? `id-${this.nextId++}`;
    this.objects.set(id, { name, bytes });
    this.changes.push({ fileId: id, removed: false, file: { id, name } });
    return id;
  }

  byName(name: string): Uint8Array | undefined {
    return [...this.objects.values()].find((object) => object.name === name)?.bytes;
  }

  names(): string[] {
    return [...this.objects.values()].map((object) => object.name).sort();
  }

  async listAllFiles(): Promise<DriveFile[]> {
    this.fail("list", "");
    this.log.push({ op: "list" });
    return [...this.objects].map(([id, object]) => ({ id, name: object.name }));
  }

  async getStartCursor(): Promise<string> {
    return String(this.changes.length);
  }

  async uploadBlob(_token: string, name: string, bytes: Uint8Array, knownId: string | null): Promise<string> {
    this.fail("upload", name);
    this.log.push({ op: "upload", name });
    const id = knownId && this.objects.has(knownId) ? knownId : undefined;
    if (id) {
      this.objects.set(id, { name, bytes });
      this.changes.push({ fileId: id, removed: false, file: { id, name } });
      return id;
    }
    return this.put(name, bytes);
  }

  async createBlob(_token: string, name: string, bytes: Uint8Array): Promise<string> {
    this.fail("upload", name);
    this.log.push({ op: "upload", name });
    const id = `id-${this.nextId++}`;
    this.objects.set(id, { name, bytes });
    this.changes.push({ fileId: id, removed: false, file: { id, name } });
    return id;
  }

  async downloadBlob(_token: string, id: string): Promise<Uint8Array> {
    this.fail("download", id);
    this.log.push({ op: "download", id });
    const object = this.objects.get(id);
    if (!object) throw new Error(`no object ${id}`);
    return object.bytes;
  }

  async deleteFile(_token: string, id: string): Promise<void> {
    this.fail("delete", id);
    this.log.push({ op: "delete", id });
    this.objects.delete(id);
    this.changes.push({ fileId: id, removed: true });
  }

  async getChangesPage(_token: string, cursor: string | null): Promise<DriveChangesPage> {
    this.fail("changes", cursor ?? "");
    const start = Number(cursor ?? this.changes.length);
    const end = Math.min(this.changes.length, start + this.pageSize);
    const more = end < this.changes.length;
    return {
      changes: this.changes.slice(start, end),
      nextPageToken: more ? String(end) : null,
      newStartPageToken: more ? null : String(this.changes.length),
    };
  }

  async getStorageQuota(): Promise<StorageQuota> {
    this.fail("quota", "");
    return this.quota;
  }

  async findFileByName(_token: string, name: string): Promise<DriveFile | null> {
    this.fail("find", name);
    const found = [...this.objects].find(([, object]) => object.name === name);
    return found ? { id: found[0], name } : null;
  }

  forget(): void {
    this.forgotten += 1;
  }
}
