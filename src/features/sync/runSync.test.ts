import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { setTransport } from "../../ipc/bridge";
import type { SyncRecordDto } from "../../ipc/bindings.generated";
import { PULL_STAGING_DIR, decodeBundle, decryptEnvelope, deriveSyncKey, encryptEnvelope } from "./crypto";
import { SyncHttpError } from "./drives";
import { createSyncEngine, type SyncMode } from "./runSync";
import { createSyncRunRegistry } from "./syncRunRegistry";
import { utcStamp } from "./syncState";
import { MemoryDrive } from "./testing/memoryDrive";

const PROVIDER = "google_drive";
let key: CryptoKey;

beforeAll(async () => {
  key = await deriveSyncKey("a passphrase", new Uint8Array(16).fill(1));
});

afterEach(() => setTransport(null));

type Row = { id: string; localUpdatedAt: string; [field: string]: unknown };

const DIRTY_COMMANDS: Record<string, string> = {
  list_dirty_personas: "personas",
  list_dirty_source_images: "source_images",
  list_dirty_prompt_chunks: "prompt_chunks",
  list_dirty_persona_source_image_mappings: "persona_source_image_mappings",
  list_dirty_template_folders: "template_folders",
  list_dirty_prompt_templates: "prompt_templates",
  list_dirty_tag_translations: "tag_translations",
};

/** One device's back end as the sync engine sees it, answering over the IPC transport. */
class FakeDevice {
  settings = new Map<string, string>();
  records = new Map<string, SyncRecordDto>();
  tables = new Map<string, Row[]>();
  files = new Map<string, Uint8Array>();
  applied: unknown[] = [];
  calls: string[] = [];
  pending: Array<{ path: string; sizeBytes: number; mtimeSecs: number | null }> = [];
  diskFull = false;
  /** The originals the library's rows name, with their sizes; null takes any. */
  originals: Map<string, number> | null = null;
  /** Extra commands a test answers itself. */
  extra: Record<string, (args: Record<string, never>) => unknown> = {};

  constructor(readonly deviceId: string) {}

  install(): void {
    setTransport({
      invoke: async (command, argsJson) => this.answer(command, JSON.parse(argsJson) as Record<string, never>),
      listen: async () => () => {},
    });
  }

  addRow(table: string, row: Row): void {
    this.tables.set(table, [...(this.tables.get(table) ?? []), row]);
  }

  addImage(path: string, text: string): void {
    const bytes = new TextEncoder().encode(text);
    this.files.set(path, bytes);
    this.pending.push({ path, sizeBytes: bytes.length, mtimeSecs: 1000 });
  }

  private answer(command: string, args: Record<string, never>): unknown {
    this.calls.push(command);
    const extra = this.extra[command];
    if (extra) return extra(args);
    const table = DIRTY_COMMANDS[command];
    if (table) {
      const since = args.since as string;
      return (this.tables.get(table) ?? []).filter((row) => row.localUpdatedAt > since);
    }
    switch (command) {
      case "get_app_setting":
        return this.settings.get(args.key) ?? null;
      case "set_app_setting":
        this.settings.set(args.key, args.value);
        return null;
      case "delete_app_setting":
        this.settings.delete(args.key);
        return null;
      case "get_device_info":
        return { deviceId: this.deviceId, deviceName: `Device ${this.deviceId}`, os: "Linux" };
      case "list_sync_records":
        return [...this.records.values()];
      case "upsert_sync_record":
        this.records.set((args.record as SyncRecordDto).path, args.record);
        return null;
      case "delete_sync_records_for_provider": {
        const count = this.records.size;
        this.records.clear();
        return count;
      }
      case "get_sync_local_summary": {
        const pendingBytes = this.pending.reduce((sum, file) => sum + file.sizeBytes + 28, 0);
        return {
          totalFileCount: this.pending.length,
          totalBytes: pendingBytes,
          pendingFileCount: this.pending.length,
          pendingBytes,
          missingFileCount: 0,
        };
      }
      case "list_sync_pending_files":
        return this.pending.filter((file) => !this.records.has(file.path));
      case "apply_sync_bundle":
        this.applied.push(args.rows);
        return Object.values(args.rows as Record<string, unknown[]>).reduce((sum, rows) => sum + rows.length, 0);
      case "record_pulled_file": {
        // As the back end: the staged download goes in every case, and lands
        // only where a row names it, with that row's size.
        const bytes = this.files.get(args.staged);
        this.files.delete(args.staged);
        if (!bytes) throw `the downloaded copy of ${args.path as string} is gone`;
        const size = this.originals ? this.originals.get(args.path) : bytes.length;
        if (size === undefined) return false;
        if (size !== bytes.length) throw `The drive's copy of ${args.path as string} is not the picture this library records`;
        this.files.set(args.path, bytes);
        this.records.set(args.path, {
          path: args.path,
          sizeBytes: bytes.length,
          contentSha256: args.contentSha256,
          localMtimeSecs: null,
          remoteId: args.remoteId,
        });
        return true;
      }
      case "regenerate_missing_thumbnails":
        return { queued: 0, alreadyRunning: false };
      case "plugin:fs|read_file": {
        const bytes = this.files.get(args.path);
        if (!bytes) throw `failed to open file ${args.path as string}`;
        return Array.from(bytes);
      }
      case "plugin:fs|mkdir":
        return null;
      case "plugin:fs|write_file":
        if (this.diskFull) throw `failed to write file ${args.path as string}: No space left on device`;
        this.files.set(args.path, Uint8Array.from(args.data as number[]));
        return null;
      case "plugin:fs|rename": {
        const bytes = this.files.get(args.oldPath);
        if (!bytes) throw `failed to rename ${args.oldPath as string}`;
        this.files.delete(args.oldPath);
        this.files.set(args.newPath, bytes);
        return null;
      }
      case "plugin:fs|remove":
        this.files.delete(args.path);
        return null;
      default:
        throw `no fake for ${command}`;
    }
  }
}

function engineFor(drive: MemoryDrive, registry = createSyncRunRegistry()) {
  return {
    registry,
    engine: createSyncEngine({
      client: () => drive,
      getAccessToken: async () => "token",
      getKey: () => key,
      registry,
      sleep: async () => {},
      random: () => 0.5,
    }),
  };
}

async function run(device: FakeDevice, drive: MemoryDrive, mode: SyncMode = "sync") {
  device.install();
  return engineFor(drive).engine.runSync(PROVIDER, mode);
}

const persona = (id: string, stamp: string): Row => ({ id, name: id, localUpdatedAt: stamp });

/** The drive name and stored path of image number `n`'s original. */
const original = (n: number, ext = "png") => {
  const id = `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
  return `images/${id}/${id}.${ext}`;
};
const I1 = original(1);

async function openedDriveObject(drive: MemoryDrive, name: string): Promise<Uint8Array> {
  return decryptEnvelope(key, drive.byName(name)!);
}

describe("a sync run between two devices", () => {
  it("sends the snapshot and new originals, then another device restores them", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    laptop.addRow("prompt_chunks", { id: "c1", localUpdatedAt: "2026-01-01 11:00:00" });
    laptop.addImage(I1, "picture bytes");

    const first = await run(laptop, drive);
    expect(first).toEqual({ pushed: 2, skipped: 0, pulled: 0, pulledFiles: 0, fullPull: true });
    expect(drive.names()).toEqual([I1, "metadata/laptop.json.gz.enc", "sync_manifest.json.enc"].sort());
    const bundle = await decodeBundle(await openedDriveObject(drive, "metadata/laptop.json.gz.enc"));
    expect(bundle).toMatchObject({ deviceId: "laptop", writtenAt: "2026-01-01 11:00:00" });
    expect(bundle.tables.personas).toHaveLength(1);
    expect(laptop.settings.get(`sync_last_pushed_bundle_version_${PROVIDER}`)).toBe("2");
    expect(laptop.settings.get(`sync_push_cursor_${PROVIDER}`)).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    expect(laptop.settings.get(`sync_manifest_seen_${PROVIDER}`)).toBe("1");
    expect(laptop.settings.has(`sync_run_state_${PROVIDER}`)).toBe(false);
    expect(laptop.settings.has(`sync_last_synced_at_${PROVIDER}`)).toBe(true);

    const desktop = new FakeDevice("desktop");
    const restore = await run(desktop, drive, "pull-only");
    expect(restore).toEqual({ pushed: 0, skipped: 0, pulled: 2, pulledFiles: 1, fullPull: true });
    expect(desktop.applied).toEqual([expect.objectContaining({ personas: [expect.objectContaining({ id: "p1" })] })]);
    expect(new TextDecoder().decode(desktop.files.get(I1))).toBe("picture bytes");
    expect(desktop.records.get(I1)?.remoteId).toBeTruthy();
    expect(desktop.settings.has(`sync_cursor_${PROVIDER}`)).toBe(true);
    expect(desktop.settings.has(`sync_pull_state_${PROVIDER}`)).toBe(false);
    expect(desktop.settings.get(`sync_manifest_seen_${PROVIDER}`)).toBe("1");
  });

  it("never applies its own bundle on an incremental download, and skips what it already has", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    await run(laptop, drive);
    laptop.addRow("personas", persona("p2", "2999-01-01 10:00:00"));
    const again = await run(laptop, drive);
    expect(again.fullPull).toBe(false);
    expect(again.pulled).toBe(0);
    expect(laptop.applied).toEqual([]);
    expect(again.pushed).toBe(1);
  });

  it("with nothing to send uploads nothing, writes no manifest, clears a stale run state and still records the sync", async () => {
    const drive = new MemoryDrive();
    const device = new FakeDevice("laptop");
    device.settings.set(`sync_run_state_${PROVIDER}`, JSON.stringify({ status: "interrupted", startedAt: "x", totalFiles: 1, remainingFiles: 1 }));
    const result = await run(device, drive);
    expect(result).toMatchObject({ pushed: 0, skipped: 0 });
    expect(drive.names()).toEqual([]);
    expect(device.settings.has(`sync_run_state_${PROVIDER}`)).toBe(false);
    expect(device.settings.has(`sync_last_synced_at_${PROVIDER}`)).toBe(true);
  });

  it("still sends a row changed in the same second as the previous push began", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    // The edit lands while the bundle goes up, stamped with the current second.
    drive.fail = (op) => {
      if (op === "upload" && laptop.tables.get("personas")!.length === 1) laptop.addRow("personas", persona("p2", utcStamp()));
    };
    await run(laptop, drive);
    drive.fail = () => {};
    const bundleUploads = () => drive.log.filter((entry) => entry.op === "upload" && entry.name === "metadata/laptop.json.gz.enc");
    expect(bundleUploads()).toHaveLength(1);
    await run(laptop, drive);
    expect(bundleUploads()).toHaveLength(2);
    const bundle = await decodeBundle(await openedDriveObject(drive, "metadata/laptop.json.gz.enc"));
    expect(bundle.tables.personas.map((row) => (row as Row).id)).toEqual(["p1", "p2"]);
  });

  it("sends the whole bundle again when the stored bundle version is not the current one", async () => {
    const drive = new MemoryDrive();
    const device = new FakeDevice("laptop");
    device.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    device.settings.set(`sync_push_cursor_${PROVIDER}`, "2999-01-01 00:00:00");
    device.settings.set(`sync_last_pushed_bundle_version_${PROVIDER}`, "2");
    await run(device, drive);
    expect(drive.names()).toEqual([]);
    device.settings.set(`sync_last_pushed_bundle_version_${PROVIDER}`, "1");
    await run(device, drive);
    expect(drive.names()).toContain("metadata/laptop.json.gz.enc");
  });
});

describe("a sync run that cannot finish", () => {
  it("stops before uploading when the drive lacks space, and does not report it as a fault", async () => {
    const drive = new MemoryDrive();
    drive.quota = { limitBytes: 100, usedBytes: 90, freeBytes: 10 };
    const device = new FakeDevice("laptop");
    device.addImage(I1, "far more than ten bytes");
    await expect(run(device, drive)).rejects.toMatchObject({
      name: "InsufficientStorageError",
      code: "INSUFFICIENT_STORAGE",
      report: expect.objectContaining({ status: "insufficient_storage", shortfallBytes: 23 + 28 - 10 }),
    });
    // The download ran first: the space check comes with the upload.
    expect(device.calls).toContain("list_sync_records");
    expect(drive.log.some((entry) => entry.op === "upload")).toBe(false);
  });

  it("records an interrupted upload with its class, and a later run skips what is already up", async () => {
    const drive = new MemoryDrive();
    const device = new FakeDevice("laptop");
    device.addImage("images/a/a.png", "a");
    device.addImage("images/b/b.png", "b");
    device.addImage("images/c/c.png", "c");
    device.addImage("images/d/d.png", "d");
    drive.fail = (op, name) => {
      if (op === "upload" && name !== "images/a/a.png") throw new SyncHttpError("Drive upload (create)", 503, null, null);
    };
    const error = await run(device, drive).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "SyncInterruptedError", errorClass: "transient", totalFiles: 4 });
    const state = JSON.parse(device.settings.get(`sync_run_state_${PROVIDER}`)!) as Record<string, unknown>;
    expect(state).toMatchObject({ status: "interrupted", totalFiles: 4, remainingFiles: 3, errorClass: "transient" });
    expect(device.settings.has(`sync_push_cursor_${PROVIDER}`)).toBe(false);

    drive.fail = () => {};
    const uploadsBefore = drive.log.filter((entry) => entry.op === "upload").length;
    const done = await run(device, drive);
    expect(done.pushed).toBe(3);
    expect(drive.log.filter((entry) => entry.op === "upload").length - uploadsBefore).toBe(4); // three files and the manifest
    expect(device.settings.has(`sync_run_state_${PROVIDER}`)).toBe(false);
  });

  it("stops when asked: the run ends as stopped, its state is cleared and the stop time kept", async () => {
    const drive = new MemoryDrive();
    const device = new FakeDevice("laptop");
    for (const name of ["a", "b", "c", "d", "e"]) device.addImage(`images/${name}/${name}.png`, name);
    device.install();
    const { engine, registry } = engineFor(drive);
    drive.fail = (op) => {
      if (op === "upload" && drive.log.filter((entry) => entry.op === "upload").length === 1) void engine.cancelSync(PROVIDER);
    };
    await expect(engine.runSync(PROVIDER)).rejects.toMatchObject({ name: "SyncAbortedError" });
    expect(device.settings.has(`sync_run_state_${PROVIDER}`)).toBe(false);
    expect(device.settings.get(`sync_cancelled_at_${PROVIDER}`)).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(registry.isActive(PROVIDER)).toBe(false);
    expect(drive.signal).toBeNull();
  });

  it("refuses a second run of the provider without disturbing the first", async () => {
    const drive = new MemoryDrive();
    const device = new FakeDevice("laptop");
    device.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    device.install();
    const { engine } = engineFor(drive);
    const first = engine.runSync(PROVIDER);
    await expect(engine.runSync(PROVIDER)).rejects.toMatchObject({ name: "SyncAlreadyRunningError" });
    await expect(first).resolves.toMatchObject({ pushed: 1 });
  });

  it("needs an unlocked provider", async () => {
    const drive = new MemoryDrive();
    new FakeDevice("laptop").install();
    const registry = createSyncRunRegistry();
    const engine = createSyncEngine({ client: () => drive, getAccessToken: async () => "t", getKey: () => null, registry });
    await expect(engine.runSync(PROVIDER)).rejects.toMatchObject({ name: "NeedsUnlockError" });
    expect(registry.isActive(PROVIDER)).toBe(false);
  });
});

describe("a forced upload", () => {
  async function driveWithOldData() {
    const drive = new MemoryDrive();
    drive.put("_e2ee_salt", new Uint8Array(16));
    drive.put("metadata/other.json.gz.enc", await encryptEnvelope(key, new Uint8Array([1])));
    drive.put("images/old/old.png", await encryptEnvelope(key, new Uint8Array([2])));
    return drive;
  }

  it("empties the drive but the salt, forgets local state and uploads everything", async () => {
    const drive = await driveWithOldData();
    const device = new FakeDevice("laptop");
    device.addImage(I1, "mine");
    device.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    device.records.set(I1, { path: I1, sizeBytes: 4, contentSha256: "x", localMtimeSecs: 1, remoteId: "gone" });
    device.settings.set(`sync_push_cursor_${PROVIDER}`, "2999-01-01 00:00:00");
    const result = await run(device, drive, "force-push");
    expect(result).toEqual({ pushed: 2, skipped: 0, pulled: 0, pulledFiles: 0, fullPull: false });
    expect(drive.names()).toEqual(["_e2ee_salt", I1, "metadata/laptop.json.gz.enc", "sync_manifest.json.enc"]);
    expect(drive.forgotten).toBe(1);
    expect(device.settings.has(`sync_force_push_state_${PROVIDER}`)).toBe(false);
    expect(device.settings.get(`sync_manifest_seen_${PROVIDER}`)).toBe("1");
    expect(device.settings.has(`sync_cursor_${PROVIDER}`)).toBe(true);
  });

  it.each([
    ["deleting", "clearing", true],
    ["uploading", "uploading", false],
  ])("stopped while %s, carries on with a plain sync from that step", async (_name, stage, clears) => {
    const drive = await driveWithOldData();
    const device = new FakeDevice("laptop");
    device.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    device.settings.set(`sync_force_push_state_${PROVIDER}`, JSON.stringify({ startedAt: "2026-01-01T00:00:00.000Z", stage }));
    await run(device, drive, "sync");
    // Besides the old data when clearing, the one deletion is the overwrite marker's, taken down at the end.
    const deletions = drive.log.filter((entry) => entry.op === "delete").length;
    expect(deletions > 1).toBe(clears);
    expect(deletions).toBeGreaterThanOrEqual(1);
    expect(drive.names()).not.toContain("sync_overwrite.json.enc");
    expect(drive.names().includes("images/old/old.png")).toBe(!clears);
    expect(device.settings.has(`sync_force_push_state_${PROVIDER}`)).toBe(false);
  });
});

describe("the pre-flight and remote news", () => {
  it.each([
    ["nothing pending", [], { limitBytes: 100, usedBytes: 0, freeBytes: 100 }, "nothing_to_sync", null],
    ["a drive without a limit", [4], { limitBytes: null, usedBytes: 5, freeBytes: null }, "quota_unknown", "no_limit"],
    ["an unreadable quota", [4], null, "quota_unknown", "lookup_failed"],
    ["too little space", [100], { limitBytes: 100, usedBytes: 90, freeBytes: 10 }, "insufficient_storage", null],
    ["room enough", [4], { limitBytes: 100, usedBytes: 0, freeBytes: 100 }, "ready", null],
  ])("%s", async (_name, sizes, quota, status, issue) => {
    const drive = new MemoryDrive();
    if (quota) drive.quota = quota;
    else drive.fail = (op) => {
      if (op === "quota") throw new TypeError("offline");
    };
    const device = new FakeDevice("laptop");
    sizes.forEach((size, i) => device.addImage(`images/${i}/${i}.png`, "x".repeat(size)));
    device.install();
    const report = await engineFor(drive).engine.runPreflight(PROVIDER);
    expect(report).toMatchObject({ status, quotaIssue: issue, estimateIsRough: true });
    if (sizes.length > 0) expect(report.estimatedSeconds).toBeGreaterThan(0);
  });

  it("tells news from another device, not from this one", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    await run(laptop, drive);
    laptop.install();
    expect((await engineFor(drive).engine.checkRemoteNews(PROVIDER)).hasNewFromOtherDevice).toBe(false);
    const desktop = new FakeDevice("desktop");
    desktop.install();
    const news = await engineFor(drive).engine.checkRemoteNews(PROVIDER);
    expect(news).toMatchObject({ hasNewFromOtherDevice: true, seenRevision: 0, manifest: { revision: 1 } });
  });
});

describe("what a download takes from the drive", () => {
  it("applies rows of the older layout, ignores unsafe and foreign names, and writes originals only under images/", async () => {
    const drive = new MemoryDrive();
    const seal = (value: unknown) => encryptEnvelope(key, new TextEncoder().encode(JSON.stringify(value)));
    drive.put("personas/p1.json", await seal({ id: "p1", name: "Old", localUpdatedAt: "2020-01-01 00:00:00" }));
    drive.put("prompt_chunks/c1.json", await seal({ id: "c1" }));
    drive.put(original(7), await encryptEnvelope(key, new Uint8Array([7])));
    drive.put("images/evil.html", await encryptEnvelope(key, new Uint8Array([7])));
    drive.put(`images/${original(7).split("/")[1]}/x.png`, await encryptEnvelope(key, new Uint8Array([7])));
    drive.put("images/../escape.png", await encryptEnvelope(key, new Uint8Array([8])));
    drive.put("images/con.png", await encryptEnvelope(key, new Uint8Array([9])));
    drive.put("notes/readme.txt", await encryptEnvelope(key, new Uint8Array([1])));
    const device = new FakeDevice("desk");
    const upserts: string[] = [];
    for (const command of ["upsert_synced_persona", "upsert_synced_prompt_chunk"]) {
      device.extra[command] = (args) => {
        upserts.push(command);
        return args.row;
      };
    }
    device.install();
    const { engine } = engineFor(drive);
    const result = await engine.runSync(PROVIDER, "pull-only");
    expect(result).toMatchObject({ pulled: 2, pulledFiles: 1 });
    expect(upserts).toEqual(["upsert_synced_persona", "upsert_synced_prompt_chunk"]);
    expect([...device.files.keys()]).toEqual([original(7)]);
  });

  it("stops on a bundle it cannot read, keeps the cursor unset and the unfinished download recorded", async () => {
    const drive = new MemoryDrive();
    drive.put("metadata/other.json.gz.enc", await encryptEnvelope(key, new TextEncoder().encode("{not json")));
    const device = new FakeDevice("desk");
    const error = await run(device, drive, "pull-only").catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "SyncPullError", errorClass: "fatal", doneItems: 0, totalItems: 1 });
    expect((error as Error).message).toMatch(/^Download stopped after 0 of 1: Not a readable metadata bundle: /);
    expect(device.settings.has(`sync_cursor_${PROVIDER}`)).toBe(false);
    expect(JSON.parse(device.settings.get(`sync_pull_state_${PROVIDER}`)!)).toMatchObject({ force: false });
  });
});

describe("a download that cannot write", () => {
  it("keeps the local original whole and reports the failure", async () => {
    const drive = new MemoryDrive();
    drive.put(I1, await encryptEnvelope(key, new TextEncoder().encode("new copy")));
    const device = new FakeDevice("desk");
    device.files.set(I1, new TextEncoder().encode("original"));
    device.diskFull = true;
    await expect(run(device, drive, "force-pull")).rejects.toMatchObject({ name: "SyncPullError" });
    expect(new TextDecoder().decode(device.files.get(I1))).toBe("original");
    expect([...device.files.keys()]).toEqual([I1]);
  });
});

describe("what the drive hands back is checked before it is used", () => {
  const seal = (text: string) => encryptEnvelope(key, new TextEncoder().encode(text));
  const staged = (device: FakeDevice) => [...device.files.keys()].filter((path) => path.startsWith(`${PULL_STAGING_DIR}/`));

  it("writes an original only where a row names it, and only with that row's size", async () => {
    const drive = new MemoryDrive();
    drive.put(original(2), await seal("copied under a name no row has"));
    const device = new FakeDevice("desk");
    device.originals = new Map([[I1, "the real picture".length]]);
    expect(await run(device, drive, "pull-only")).toMatchObject({ pulledFiles: 0 });
    expect([...device.files.keys()]).toEqual([]);

    drive.put(I1, await seal("another picture's bytes"));
    const error = await run(device, drive, "pull-only").catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "SyncPullError" });
    expect((error as Error).message).toContain(`The drive's copy of ${I1} is not the picture this library records`);
    expect([...device.files.keys()]).toEqual([]);
    expect(staged(device)).toEqual([]);
  });

  it("refuses a bundle kept under another device's name, and one older than the newest applied", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    await run(laptop, drive);
    const older = drive.byName("metadata/laptop.json.gz.enc")!;

    const copied = new MemoryDrive();
    copied.put("metadata/other.json.gz.enc", older);
    const desktop = new FakeDevice("desktop");
    const renamed = await run(desktop, copied, "pull-only").catch((e: unknown) => e);
    expect((renamed as Error).message).toContain(
      "The drive's metadata/other.json.gz.enc holds the changes of another device (laptop), so they were not applied.",
    );
    expect(desktop.applied).toEqual([]);

    // Stamps after the push cursor (now), so that the row goes up.
    laptop.addRow("personas", persona("p2", "2999-01-02 10:00:00"));
    await run(laptop, drive);
    await run(desktop, drive, "pull-only");
    expect(desktop.applied).toHaveLength(1);
    expect(JSON.parse(desktop.settings.get(`sync_device_seen_${PROVIDER}`)!)).toEqual({ laptop: "2999-01-02 10:00:00" });
    drive.put("metadata/laptop.json.gz.enc", older);
    const replayed = await run(desktop, drive, "pull-only").catch((e: unknown) => e);
    expect((replayed as Error).message).toContain(
      "The drive's metadata/laptop.json.gz.enc is older (2026-01-01 10:00:00) than changes already applied from that device (2999-01-02 10:00:00), so it was not applied.",
    );
    expect(desktop.applied).toHaveLength(1);
  });

  it("takes a manifest older than one already seen for none, and counts on from the newest", async () => {
    const drive = new MemoryDrive();
    const laptop = new FakeDevice("laptop");
    laptop.addRow("personas", persona("p1", "2026-01-01 10:00:00"));
    await run(laptop, drive);
    const first = drive.byName("sync_manifest.json.enc")!;
    laptop.addRow("personas", persona("p2", "2999-01-02 10:00:00"));
    await run(laptop, drive);
    const desktop = new FakeDevice("desktop");
    await run(desktop, drive, "pull-only");
    expect(desktop.settings.get(`sync_manifest_seen_${PROVIDER}`)).toBe("2");

    drive.put("sync_manifest.json.enc", first);
    desktop.install();
    expect(await engineFor(drive).engine.checkRemoteNews(PROVIDER)).toMatchObject({ manifest: null, seenRevision: 2 });
    desktop.addRow("personas", persona("p3", "2999-01-03 10:00:00"));
    await run(desktop, drive);
    const written = JSON.parse(new TextDecoder().decode(await openedDriveObject(drive, "sync_manifest.json.enc"))) as {
      revision: number;
    };
    expect(written.revision).toBe(3);
    expect(desktop.settings.get(`sync_manifest_seen_${PROVIDER}`)).toBe("3");
  });
});
