import { describe, expect, it, vi } from "vitest";

import type { SyncRecordDto } from "../../../ipc/bindings.generated";
import { decryptEnvelope, encryptEnvelope, sha256Hex } from "../crypto";
import { SyncHttpError } from "../drives";
import { MemoryDrive } from "../testing/memoryDrive";
import { clearDrive } from "./clearDrive";
import { runDownloadPool, type PullProgress } from "./downloadPool";
import { SyncRunController } from "./controller";
import { classifySyncError } from "./errorClass";
import { renewingClient, runTokens } from "./renewingClient";
import { withRetry } from "./retry";
import { DEFAULT_THROUGHPUT, estimateThroughput, mergeThroughput } from "./throughput";
import type { TransferContext } from "./types";
import { runUploadPool, type UploadItem, type UploadProgress } from "./uploadPool";

const http = (status: number, reason: string | null = null, retryAfter: number | null = null) =>
  new SyncHttpError("Drive upload (create)", status, reason, retryAfter);

describe("classifySyncError", () => {
  it.each([
    [http(429), "rate_limited"],
    [http(403, "userRateLimitExceeded"), "rate_limited"],
    [http(403, "storageQuotaExceeded"), "quota_exceeded"],
    [http(507), "quota_exceeded"],
    [http(401), "auth"],
    [http(408), "transient"],
    [http(503), "transient"],
    [new TypeError("GET /files: Failed to fetch"), "transient"],
    [http(403, "forbidden"), "fatal"],
    [http(400), "fatal"],
    [new Error("anything else"), "fatal"],
    ["not even an error", "fatal"],
  ])("%s is %s", (error, expected) => {
    expect(classifySyncError(error)).toBe(expected);
  });
});

describe("withRetry", () => {
  const settings = (delays: number[], random = 0.5) => ({
    maxRetries: 5,
    baseDelayMs: 1000,
    maxDelayMs: 60_000,
    random: () => random,
    sleep: async (ms: number) => {
      delays.push(ms);
    },
  });

  it("retries a 503 once after half a second to a second", async () => {
    for (const random of [0, 0.999]) {
      const delays: number[] = [];
      const op = vi.fn().mockRejectedValueOnce(http(503)).mockResolvedValueOnce("ok");
      await expect(withRetry(op, settings(delays, random))).resolves.toBe("ok");
      expect(delays).toHaveLength(1);
      expect(delays[0]).toBeGreaterThanOrEqual(500);
      expect(delays[0]).toBeLessThanOrEqual(1000);
    }
  });

  it("caps the server's retry-after at a minute and tells the callback", async () => {
    const delays: number[] = [];
    const notes: unknown[] = [];
    const op = vi.fn().mockRejectedValueOnce(http(429, null, 90)).mockResolvedValueOnce("ok");
    await withRetry(op, { ...settings(delays), onRetry: ({ delayMs, errorClass }) => notes.push([delayMs, errorClass]) });
    expect(delays).toEqual([60_000]);
    expect(notes).toEqual([[60_000, "rate_limited"]]);
  });

  it("does not retry a 400, and gives up after six attempts of a retryable failure", async () => {
    const delays: number[] = [];
    const bad = vi.fn().mockRejectedValue(http(400));
    await expect(withRetry(bad, settings(delays))).rejects.toThrow("failed: 400");
    expect(bad).toHaveBeenCalledTimes(1);
    const down = vi.fn().mockRejectedValue(http(502));
    await expect(withRetry(down, settings(delays, 1 - 1e-9))).rejects.toThrow("failed: 502");
    expect(down).toHaveBeenCalledTimes(6);
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000]);
  });

  it("stops waiting when the stop test says so", async () => {
    const op = vi.fn().mockRejectedValue(http(503));
    await expect(withRetry(op, { ...settings([]), shouldStop: () => true })).rejects.toThrow("failed: 503");
    expect(op).toHaveBeenCalledTimes(1);
  });
});

describe("SyncRunController", () => {
  it("holds the gate while paused and opens it on resume or stop", async () => {
    const controller = new SyncRunController();
    controller.pause();
    let answer: string | null = null;
    const waiting = controller.gate().then((value) => (answer = value));
    await Promise.resolve();
    expect(answer).toBeNull();
    controller.resume();
    await waiting;
    expect(answer).toBe("go");

    controller.pause();
    const stopped = controller.gate();
    controller.abort();
    await expect(stopped).resolves.toBe("aborted");
    expect(controller.signal.aborted).toBe(true);
    controller.pause();
    expect(controller.isPaused()).toBe(false);
  });

  it("ends a sleep early when the run is stopped", async () => {
    const controller = new SyncRunController();
    const sleeping = controller.sleep(3_600_000);
    controller.abort();
    await expect(sleeping).resolves.toBeUndefined();
  });
});

async function testKey(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
}

async function poolWorld(records: SyncRecordDto[] = []) {
  const drive = new MemoryDrive();
  const key = await testKey();
  const map = new Map(records.map((record) => [record.path, record]));
  const written: SyncRecordDto[] = [];
  let failCheckpoint = false;
  const context: TransferContext = {
    client: drive,
    getAccessToken: async () => "token",
    encrypt: (bytes) => encryptEnvelope(key, bytes),
    decrypt: (bytes) => decryptEnvelope(key, bytes),
    checkpoints: {
      map,
      async write(record) {
        if (failCheckpoint) throw new Error("database error: disk full");
        written.push(record);
        map.set(record.path, record);
      },
    },
    sleep: async () => {},
    random: () => 0.5,
  };
  return { drive, key, map, written, context, failCheckpoints: () => (failCheckpoint = true) };
}

const file = (path: string, text: string, mtimeSecs: number | null = 100): UploadItem => {
  const bytes = new TextEncoder().encode(text);
  return { path, kind: "file", sizeBytes: bytes.length, mtimeSecs, load: async () => bytes };
};

describe("runUploadPool", () => {
  it("uploads encrypted objects, writes their checkpoints and reports byte progress", async () => {
    const world = await poolWorld();
    const progress: UploadProgress[] = [];
    const items = [file("images/a/a.png", "alpha"), file("images/b/b.png", "beta")];
    const result = await runUploadPool(items, world.context, new SyncRunController(), (p) => progress.push(p));
    expect(result.outcome).toBe("completed");
    expect(result.uploadedFiles).toBe(2);
    expect(result.uploadedBytes).toBe(5 + 28 + 4 + 28);
    const stored = world.drive.byName("images/a/a.png")!;
    expect(new TextDecoder().decode(await decryptEnvelope(world.key, stored))).toBe("alpha");
    expect(world.written.map((r) => r.path).sort()).toEqual(["images/a/a.png", "images/b/b.png"]);
    expect(world.map.get("images/a/a.png")).toMatchObject({
      sizeBytes: 5,
      contentSha256: await sha256Hex(new TextEncoder().encode("alpha")),
      localMtimeSecs: 100,
      remoteId: expect.any(String),
    });
    const last = progress[progress.length - 1]!;
    expect(last).toMatchObject({ state: "finished", doneFiles: 2, totalBytes: 65, doneBytes: 65, percent: 100 });
  });

  it("skips a file whose content is already up and only refreshes its checkpoint's time", async () => {
    const hash = await sha256Hex(new TextEncoder().encode("alpha"));
    const world = await poolWorld([
      { path: "images/a/a.png", sizeBytes: 5, contentSha256: hash, localMtimeSecs: 1, remoteId: "id-9" },
    ]);
    const result = await runUploadPool([file("images/a/a.png", "alpha", 200)], world.context, new SyncRunController());
    expect(result).toMatchObject({ outcome: "completed", uploadedFiles: 0, skippedFiles: 1 });
    expect(world.drive.log.filter((entry) => entry.op === "upload")).toHaveLength(0);
    expect(world.written).toEqual([{ path: "images/a/a.png", sizeBytes: 5, contentSha256: hash, localMtimeSecs: 200, remoteId: "id-9" }]);
  });

  it("completes an empty list at once with 100 percent", async () => {
    const world = await poolWorld();
    const progress: UploadProgress[] = [];
    const result = await runUploadPool([], world.context, new SyncRunController(), (p) => progress.push(p));
    expect(result.outcome).toBe("completed");
    expect(progress[progress.length - 1]).toMatchObject({ state: "finished", percent: 100 });
  });

  it("fails only the item a 400 refuses and uploads the rest", async () => {
    const world = await poolWorld();
    world.drive.fail = (op, name) => {
      if (op === "upload" && name === "images/b/b.png") throw http(400);
    };
    const items = [file("images/a/a.png", "a"), file("images/b/b.png", "b"), file("images/c/c.png", "c")];
    const result = await runUploadPool(items, world.context, new SyncRunController());
    expect(result.outcome).toBe("failed");
    expect(result.fatal).toBeNull();
    expect(result.uploadedFiles).toBe(2);
    expect(result.failures).toEqual([expect.objectContaining({ path: "images/b/b.png", errorClass: "fatal" })]);
  });

  it.each([
    ["a refused sign-in stops the pool at once", 401, 1, "auth"],
    ["a full drive stops the pool at once", 507, 1, "quota_exceeded"],
    ["three retryable failures in a row stop it at the third", 503, 3, "transient"],
  ])("%s", async (_name, status, failedItems, errorClass) => {
    const world = await poolWorld();
    world.drive.fail = (op) => {
      if (op === "upload") throw http(status);
    };
    const items = Array.from({ length: 8 }, (_, i) => file(`images/${i}/${i}.png`, `x${i}`));
    const result = await runUploadPool(items, world.context, new SyncRunController(), undefined, { concurrency: 1 });
    expect(result.outcome).toBe("failed");
    expect(result.failures).toHaveLength(failedItems);
    expect(result.fatal).toMatchObject({ path: `images/${failedItems - 1}/${failedItems - 1}.png`, errorClass });
    expect(result.notStarted).toBe(8 - failedItems);
  });

  it("stops when a checkpoint cannot be saved, rather than upload the file again next time", async () => {
    const world = await poolWorld();
    world.failCheckpoints();
    const items = [file("images/a/a.png", "a"), file("images/b/b.png", "b")];
    const result = await runUploadPool(items, world.context, new SyncRunController(), undefined, { concurrency: 1 });
    expect(result.outcome).toBe("failed");
    expect(result.fatal).toMatchObject({ path: "images/a/a.png", errorClass: "fatal" });
    expect((result.fatal!.error as Error).name).toBe("CheckpointWriteError");
    expect(result.notStarted).toBe(1);
  });

  it("shows the wait of a retry in its notice", async () => {
    const world = await poolWorld();
    let calls = 0;
    world.drive.fail = (op) => {
      if (op === "upload" && calls++ === 0) throw http(429, null, 90);
    };
    const notices: unknown[] = [];
    const result = await runUploadPool([file("images/a/a.png", "a")], world.context, new SyncRunController(), (p) => {
      if (p.notice) notices.push(p.notice);
    });
    expect(result.outcome).toBe("completed");
    expect(notices).toEqual([{ kind: "waiting", seconds: 60, errorClass: "rate_limited" }]);
  });

  it("pauses between items and answers aborted when stopped", async () => {
    const world = await poolWorld();
    const controller = new SyncRunController();
    const states: string[] = [];
    const items = [file("images/a/a.png", "a"), file("images/b/b.png", "b")];
    const loadFirst = items[0]!.load;
    items[0]!.load = async () => {
      controller.pause();
      return loadFirst();
    };
    const running = runUploadPool(items, world.context, controller, (p) => states.push(p.state), { concurrency: 1 });
    await vi.waitFor(() => expect(states).toContain("paused"));
    expect(states).toContain("pausing");
    expect(world.drive.names()).toEqual(["images/a/a.png"]);
    controller.abort();
    const result = await running;
    expect(result).toMatchObject({ outcome: "aborted", uploadedFiles: 1, notStarted: 1 });
  });
});

describe("clearDrive", () => {
  it("deletes everything but the salt and reports its progress", async () => {
    const world = await poolWorld();
    for (const name of ["_e2ee_salt", "sync_manifest.json.enc", "metadata/d.json.gz.enc", "images/a/a.png"]) {
      world.drive.put(name, new Uint8Array([1]));
    }
    const progress: unknown[] = [];
    await expect(clearDrive(world.context, new SyncRunController(), (p) => progress.push(p))).resolves.toBe(3);
    expect(world.drive.names()).toEqual(["_e2ee_salt"]);
    expect(progress[progress.length - 1]).toEqual({ doneItems: 3, totalItems: 3 });
  });

  it("keeps the overwrite marker and stops deleting once the progress can no longer be recorded", async () => {
    const world = await poolWorld();
    for (const name of ["sync_overwrite.json.enc", "a", "b", "c", "d", "e", "f"]) world.drive.put(name, new Uint8Array([1]));
    let recorded = 0;
    const failure = await clearDrive(world.context, new SyncRunController(), undefined, async () => {
      // The host answers twice, then is gone.
      if (recorded === 2) throw new TypeError("POST /ipc/set_app_setting: Failed to fetch");
      recorded += 1;
    }).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "DriveClearError", errorClass: "transient" });
    // Nothing is deleted that was not recorded first; the marker always stays.
    expect(world.drive.log.filter((entry) => entry.op === "delete")).toHaveLength(2);
    expect(world.drive.names()).toContain("sync_overwrite.json.enc");
  });

  it("stops on the first failure and says how far it got", async () => {
    const world = await poolWorld();
    world.drive.put("images/a/a.png", new Uint8Array([1]));
    world.drive.fail = (op) => {
      if (op === "delete") throw http(400);
    };
    await expect(clearDrive(world.context, new SyncRunController())).rejects.toMatchObject({
      name: "DriveClearError",
      message: "Clearing the drive stopped after 0 of 1 files: Drive upload (create) failed: 400",
      errorClass: "fatal",
    });
  });
});

describe("estimateThroughput", () => {
  it("needs three usable samples", () => {
    expect(estimateThroughput([{ bytes: 1e6, seconds: 1 }, { bytes: 1e6, seconds: 0 }, { bytes: 5, seconds: 1 }], 3)).toBeNull();
  });

  it("splits four equal 1 MB uploads into a per-file and a per-byte cost without a fit", () => {
    const samples = Array.from({ length: 4 }, () => ({ bytes: 1_000_000, seconds: 1 }));
    const estimate = estimateThroughput(samples, 3, DEFAULT_THROUGHPUT)!;
    // d = min(0.5 × 3, 1 / 2) = 0.5 s; g = (1 − 0.5) / 1e6 s per byte.
    expect(estimate.secondsPerFile).toBeCloseTo(0.5 / 3);
    expect(estimate.bytesPerSecond).toBeCloseTo(3 / 0.5e-6);
    expect(estimate.measured).toBe(true);
  });

  it("fits a line through varied sizes", () => {
    const samples = [1e5, 5e5, 1e6, 2e6, 4e6].map((bytes) => ({ bytes, seconds: 0.3 + bytes / 2e6 }));
    const estimate = estimateThroughput(samples, 3)!;
    expect(estimate.bytesPerSecond).toBeCloseTo(6e6);
    expect(estimate.secondsPerFile).toBeCloseTo(0.1);
  });

  it("uses the previous speed for small files", () => {
    const samples = Array.from({ length: 3 }, () => ({ bytes: 1000, seconds: 0.2 }));
    const estimate = estimateThroughput(samples, 3, { bytesPerSecond: 3e6, secondsPerFile: 0.1, measured: true })!;
    expect(estimate.bytesPerSecond).toBeCloseTo(3e6);
    expect(estimate.secondsPerFile).toBeCloseTo(0.2 / 3);
  });

  it("averages with a measured estimate and replaces the default", () => {
    const next = { bytesPerSecond: 4e6, secondsPerFile: 0.2, measured: true };
    expect(mergeThroughput(DEFAULT_THROUGHPUT, next)).toEqual(next);
    expect(mergeThroughput({ bytesPerSecond: 2e6, secondsPerFile: 0.4, measured: true }, next)).toEqual({
      bytesPerSecond: 3e6,
      secondsPerFile: expect.closeTo(0.3) as number,
      measured: true,
    });
  });
});

describe("renewingClient", () => {
  const refused = () => new SyncHttpError("Drive download", 401, "authError", null);
  it.each([
    // tokens the drive refuses, in order of use; renewals expected; the outcome
    ["a token revoked before it expired", ["old"], 1, "ok"],
    ["a renewed token refused too", ["old", "new-1"], 1, "SignInRefusedError"],
    ["a token the drive takes", [], 0, "ok"],
  ])("%s", async (_name, refusedTokens, renewals, outcome) => {
    const drive = new MemoryDrive();
    const id = drive.put("images/a/a.png", new Uint8Array([7]));
    const used: string[] = [];
    const download = drive.downloadBlob.bind(drive);
    drive.downloadBlob = async (token, objectId) => {
      used.push(token);
      if (refusedTokens.includes(token)) throw refused();
      return download(token, objectId);
    };
    let current = "old";
    let renewed = 0;
    const tokens = runTokens(
      async () => current,
      async () => {
        renewed += 1;
        current = `new-${renewed}`;
        return current;
      },
    );
    const client = renewingClient(drive, tokens);
    const failure = await client.downloadBlob(await tokens.current(), id).then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure === null ? "ok" : (failure as Error).name).toBe(outcome);
    // A refusal of the renewed token is the sign-in's own failure: class "auth", not retried.
    if (failure !== null) expect(classifySyncError(failure)).toBe("auth");
    expect(renewed).toBe(renewals);
    // The refused request was made once more, with the renewed token.
    expect(used).toEqual(renewals === 0 ? ["old"] : ["old", "new-1"]);
  });

  it("shares one renewal among requests refused at the same moment", async () => {
    let renewals = 0;
    const tokens = runTokens(
      async () => "old",
      async () => {
        renewals += 1;
        await new Promise((done) => setTimeout(done, 5));
        return "new";
      },
    );
    await Promise.all([tokens.renew(), tokens.renew(), tokens.renew()]);
    expect(renewals).toBe(1);
  });
});

describe("runDownloadPool", () => {
  it("says while a download waits to be tried again, and clears the notice once it is in", async () => {
    const world = await poolWorld();
    const id = world.drive.put("images/a/a.png", await encryptEnvelope(world.key, new Uint8Array([1, 2])));
    let failures = 1;
    world.drive.fail = (op) => {
      if (op === "download" && failures-- > 0) throw new SyncHttpError("Drive download", 503, null, 4);
    };
    const progress: PullProgress[] = [];
    const written: string[] = [];
    const result = await runDownloadPool(
      [{ fileId: id, removed: false, file: { id, name: "images/a/a.png" } }],
      world.context,
      new SyncRunController(),
      (p) => progress.push(p),
      {
        skipRecorded: true,
        skipUnchanged: true,
        skipDeviceId: null,
        isBundleName: () => null,
        isSafePath: () => true,
        handlers: {
          applyBundle: async () => 0,
          applyRow: async () => {},
          writeFile: async (item) => {
            written.push(item.name);
            return true;
          },
        },
      },
    );
    expect(result.files).toBe(1);
    expect(written).toEqual(["images/a/a.png"]);
    expect(progress).toContainEqual({ doneItems: 0, totalItems: 1, notice: { kind: "waiting", seconds: 4, errorClass: "transient" } });
    expect(progress[progress.length - 1]).toEqual({ doneItems: 1, totalItems: 1, notice: null });
  });
});
