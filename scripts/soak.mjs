#!/usr/bin/env node
// Soak: random real work through the browser host (`corvana --serve` on a
// data folder of its own), with SIGKILLs at random moments. After every
// restart the database must pass SQLite's integrity check and hold every
// write the host acknowledged (a write still in flight at the kill may be
// there or not); every stored original must still have the bytes that were
// imported, every acknowledged export its contents. At the end, after a clean
// stop and a clean start, no leftover file may remain: every file under
// images/ and thumbnails/ is named by a live row, and no temporary file is
// left in the data or download folder.
//
// Now and then a restart is made on a library file moved away (as the damage
// advice says to do) and on one damaged in its middle: neither start may
// remove a single original, and the library is put back afterwards.
//
// Settings (environment): SOAK_SECONDS (default 120), SOAK_SEED (default: the
// time), SOAK_WORKERS (parallel requests, default 3), CORVANA_BIN (default
// build/bin/corvana), SOAK_KEEP=1 keeps the folder of the run.
// Needs only Node and the sqlite3 shell, both installed by scripts/setup.

import { execFileSync, spawn } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import fs from "node:fs";
import { request } from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const repoRoot = path.resolve(new URL("..", import.meta.url).pathname);
const SECONDS = Number(process.env.SOAK_SECONDS ?? 120);
const SEED = Number(process.env.SOAK_SEED ?? Date.now() % 2 ** 31);
const WORKERS = Number(process.env.SOAK_WORKERS ?? 3);
const BIN = process.env.CORVANA_BIN ?? path.join(repoRoot, "build/bin/corvana");
const KEEP = process.env.SOAK_KEEP === "1";

// --- randomness (seeded, so a run's choices can be told apart) -------------
let seedState = SEED >>> 0;
function random() {
  seedState = (seedState + 0x6d2b79f5) >>> 0;
  let t = seedState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + random() * (hi - lo);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// --- pictures ----------------------------------------------------------------
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
// An RGB picture; `noisy` makes it large on disk (a long copy to be killed in).
function makePng(width, height, noisy) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width * 3; x++)
      raw[row + 1 + x] = noisy ? Math.floor(random() * 256) : (x * 7 + y * 3) & 0xff;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", zlib.deflateSync(raw, { level: 1 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// --- the host ------------------------------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), "corvana-soak-"));
const dataHome = path.join(root, "data");
const dataDir = path.join(dataHome, "com.corvana.app");
const downloads = path.join(root, "Downloads");
const dbFile = path.join(dataDir, "corvana.db");
for (const dir of [dataHome, downloads, path.join(root, "tmp"), path.join(root, "home")])
  fs.mkdirSync(dir, { recursive: true });

const failures = [];
function fail(text) {
  failures.push(text);
  console.error(`FAIL: ${text}`);
}

let host = null; // { child, port, token, exited, killedByUs }

async function startHost() {
  const env = { ...process.env };
  for (const key of ["DISPLAY", "WAYLAND_DISPLAY"]) delete env[key];
  Object.assign(env, {
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DOWNLOAD_DIR: downloads,
    TMPDIR: path.join(root, "tmp"),
  });
  const child = spawn(BIN, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  const h = { child, port: 0, token: "", killedByUs: false, stderr: "" };
  h.exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  child.stderr.on("data", (chunk) => {
    h.stderr += chunk.toString();
    if (h.stderr.length > 65536) h.stderr = h.stderr.slice(-32768);
  });
  let stdout = "";
  await new Promise((done, failed) => {
    const timer = setTimeout(() => failed(new Error(`no serving line within 60 s\n${h.stderr}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk.toString();
      const m = stdout.match(/corvana serving at http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/);
      if (m) {
        clearTimeout(timer);
        h.port = Number(m[1]);
        h.token = m[2];
        done();
      }
    });
    void h.exited.then(({ code, signal }) => {
      clearTimeout(timer);
      failed(new Error(`the host ended at start (code ${code}, signal ${signal})\n${h.stderr}`));
    });
  });
  void h.exited.then(({ code, signal }) => {
    if (!h.killedByUs) fail(`the host ended by itself (code ${code}, signal ${signal})\n${h.stderr.slice(-4000)}`);
  });
  host = h;
  return h;
}

async function killHost(signal) {
  const h = host;
  h.killedByUs = true;
  h.child.kill(signal);
  const timer = signal === "SIGTERM" ? setTimeout(() => h.child.kill("SIGKILL"), 20_000) : null;
  const end = await h.exited;
  if (timer) clearTimeout(timer);
  if (signal === "SIGTERM" && end.code !== 0) fail(`a clean stop ended with code ${end.code}, signal ${end.signal}`);
  host = null;
}

class Refused extends Error {}

// One request; answers the value, throws Refused for an error answer and
// another error when the connection broke (the kill).
function post(pathname, body, contentType) {
  const h = host;
  return new Promise((done, failed) => {
    const req = request(
      {
        host: "127.0.0.1",
        port: h.port,
        method: "POST",
        path: pathname,
        agent: false,
        headers: { Authorization: `Bearer ${h.token}`, "Content-Type": contentType },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("error", failed);
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString();
          if (res.statusCode === 200) return done(text ? JSON.parse(text) : null);
          failed(new Refused(`${pathname}: ${res.statusCode} ${text}`));
        });
      },
    );
    req.on("error", failed);
    req.end(body);
  });
}
const ipc = (command, args = {}) => post(`/ipc/${command}`, JSON.stringify(args), "application/json");

// --- what the host has acknowledged ------------------------------------------------
// Per kind: id -> { value, pending: Set }. `value` is what the last
// acknowledged write left (null: absent or deleted); `pending` what writes in
// flight at a kill may have left instead. Creations in flight are known by a
// unique value until the host answers with an id.
function kind(name) {
  return { name, rows: new Map(), creating: new Set(), busy: new Set() };
}
const personas = kind("persona");
const images = kind("image"); // value: "live" | null; plus sha and name
const imageInfo = new Map(); // id -> { sha, name }
const storedOriginals = new Map(); // id -> its original's path, as last listed
const importing = new Map(); // original name -> sha
const chunks = kind("chunk");
const chunkImage = new Map(); // chunk id -> image id
const chunkCreating = new Map(); // text -> image id
const templates = kind("template");
const exportsDone = []; // { file, sha }

const stats = {
  iterations: 0,
  kills: 0,
  cleanStops: 0,
  acked: 0,
  inFlight: 0,
  refused: 0,
  checked: 0,
  exportsChecked: 0,
  leftBehind: 0,
  movedAwayStarts: 0,
  damagedStarts: 0,
  damageSeen: 0,
  originalsChecked: 0,
  keptOriginals: new Set(),
};

function liveIds(k) {
  return [...k.rows].filter(([id, r]) => r.value !== null && !k.busy.has(id)).map(([id]) => id);
}

// Runs one write on the rows `ids` (held against other writes meanwhile):
// `possible` is added to their pending values before it is sent; `acked`
// runs on the answer.
async function write(holds, send, acked) {
  for (const [k, id] of holds) k.busy.add(id);
  try {
    const answer = await send();
    stats.acked++;
    acked(answer);
  } catch (error) {
    if (error instanceof Refused) {
      stats.refused++;
      if (!stopping) fail(`a write was refused while the host ran: ${error.message}`);
    } else {
      stats.inFlight++;
    }
  } finally {
    for (const [k, id] of holds) k.busy.delete(id);
  }
}

function expect(k, id, value) {
  const row = k.rows.get(id);
  row.pending.add(value);
}
function settle(k, id, value) {
  const row = k.rows.get(id) ?? { value: null, pending: new Set() };
  row.value = value;
  row.pending.delete(value);
  k.rows.set(id, row);
}

const pictures = [];
function picture() {
  return pick(pictures);
}

const ops = [
  [6, async function createPersona() {
    const name = `persona ${randomUUID()}`;
    personas.creating.add(name);
    await write([], () => ipc("create_persona", { name }), (p) => {
      personas.creating.delete(name);
      settle(personas, p.id, name);
    });
  }],
  [5, async function renamePersona() {
    const ids = liveIds(personas);
    if (!ids.length) return;
    const id = pick(ids);
    const name = `renamed ${randomUUID()}`;
    expect(personas, id, name);
    await write([[personas, id]], () => ipc("update_persona", { id, name }), () => settle(personas, id, name));
  }],
  [2, async function deletePersona() {
    const ids = liveIds(personas);
    if (!ids.length) return;
    const id = pick(ids);
    expect(personas, id, null);
    await write([[personas, id]], () => ipc("delete_persona", { id }), () => settle(personas, id, null));
  }],
  [6, async function importImage() {
    const bytes = picture();
    const name = `soak-${randomUUID()}.png`;
    importing.set(name, sha256(bytes));
    const query = `name=${encodeURIComponent(name)}&importId=${randomUUID()}`;
    await write([], () => post(`/import?${query}`, bytes, "application/octet-stream"), (img) => {
      importing.delete(name);
      imageInfo.set(img.id, { sha: sha256(bytes), name });
      settle(images, img.id, "live");
    });
  }],
  [2, async function deleteImage() {
    const ids = liveIds(images).filter((id) => ![...chunks.busy].some((c) => chunkImage.get(c) === id));
    if (!ids.length) return;
    const id = pick(ids);
    expect(images, id, null);
    // Its chunks go in the same transaction.
    const own = [...chunks.rows].filter(([c, r]) => chunkImage.get(c) === id && r.value !== null).map(([c]) => c);
    for (const c of own) expect(chunks, c, null);
    await write([[images, id], ...own.map((c) => [chunks, c])], () => ipc("delete_source_image", { id }), () => {
      settle(images, id, null);
      for (const c of own) settle(chunks, c, null);
    });
  }],
  [6, async function createChunk() {
    const ids = liveIds(images);
    if (!ids.length) return;
    const image = pick(ids);
    const textEn = `chunk ${randomUUID()}`;
    chunkCreating.set(textEn, image);
    const input = { category: pick(["STYLE", "SUBJECT", "LIGHTING"]), textEn, confidence: 0.9 };
    await write([[images, image]], () => ipc("create_prompt_chunk", { sourceImageId: image, input }), (c) => {
      chunkCreating.delete(textEn);
      chunkImage.set(c.id, image);
      settle(chunks, c.id, textEn);
    });
  }],
  [5, async function editChunk() {
    const ids = liveIds(chunks).filter((c) => !images.busy.has(chunkImage.get(c)));
    if (!ids.length) return;
    const id = pick(ids);
    const textEn = `edited ${randomUUID()}`;
    expect(chunks, id, textEn);
    const holds = [[chunks, id], [images, chunkImage.get(id)]];
    await write(holds, () => ipc("update_prompt_chunk", { id, textEn }), () => settle(chunks, id, textEn));
  }],
  [2, async function deleteChunk() {
    const ids = liveIds(chunks).filter((c) => !images.busy.has(chunkImage.get(c)));
    if (!ids.length) return;
    const id = pick(ids);
    expect(chunks, id, null);
    const holds = [[chunks, id], [images, chunkImage.get(id)]];
    await write(holds, () => ipc("delete_prompt_chunk", { id }), () => settle(chunks, id, null));
  }],
  [4, async function createTemplate() {
    const title = `template ${randomUUID()}`;
    templates.creating.add(title);
    const tags = [{ text: "soft light", category: null, translation: null }];
    const input = { title, description: null, tags, variables: [], folderId: null, personaId: null };
    await write([], () => ipc("create_prompt_template", { input }), (t) => {
      templates.creating.delete(title);
      settle(templates, t.id, title);
    });
  }],
  [4, async function editTemplate() {
    const ids = liveIds(templates);
    if (!ids.length) return;
    const id = pick(ids);
    const title = `retitled ${randomUUID()}`;
    expect(templates, id, title);
    const input = { title, description: "changed", tags: null, variables: null };
    await write([[templates, id]], () => ipc("update_prompt_template", { id, input }), () =>
      settle(templates, id, title),
    );
  }],
  [2, async function deleteTemplate() {
    const ids = liveIds(templates);
    if (!ids.length) return;
    const id = pick(ids);
    expect(templates, id, null);
    await write([[templates, id]], () => ipc("delete_prompt_template", { id }), () => settle(templates, id, null));
  }],
  [2, async function applyBundle() {
    // Rows from "another device": new personas, all applied or, in flight, any of them.
    const stamp = new Date().toISOString().slice(0, 19).replace("T", " ");
    const rows = Array.from({ length: 1 + Math.floor(random() * 40) }, () => ({
      id: randomUUID(),
      name: `pulled ${randomUUID()}`,
      description: null,
      createdAt: stamp,
      updatedAt: stamp,
      localUpdatedAt: stamp,
      isDeleted: false,
      targetCategories: null,
      icon: "user",
    }));
    for (const r of rows) {
      personas.rows.set(r.id, { value: null, pending: new Set([r.name]) });
      personas.busy.add(r.id);
    }
    const bundle = {
      personas: rows,
      sourceImages: [],
      promptChunks: [],
      personaSourceImageMappings: [],
      templateFolders: [],
      promptTemplates: [],
      tagTranslations: [],
    };
    await write(rows.map((r) => [personas, r.id]), () => ipc("apply_sync_bundle", { rows: bundle }), () => {
      for (const r of rows) settle(personas, r.id, r.name);
    });
  }],
  [2, async function exportFile() {
    const contents = JSON.stringify({ templates: Array.from({ length: 2000 }, () => randomUUID()) });
    await write([], () => ipc("save_export_file", { kind: "json", suggestedName: `soak ${randomUUID()}`, contents }), (file) => {
      exportsDone.push({ file, sha: sha256(Buffer.from(contents)) });
    });
  }],
];
const totalWeight = ops.reduce((sum, [w]) => sum + w, 0);
function randomOp() {
  let r = random() * totalWeight;
  for (const [w, op] of ops) {
    if ((r -= w) < 0) return op;
  }
  return ops[0][1];
}

let stopping = false;
async function worker() {
  while (!stopping) await randomOp()();
}

// --- checks ----------------------------------------------------------------------
function sqlite(sql) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", dbFile, sql], { encoding: "utf8" }).trim();
}

function integrity() {
  const answer = sqlite("PRAGMA integrity_check;");
  if (answer !== "ok") fail(`integrity check: ${answer.slice(0, 2000)}`);
}

// Compares what the host now lists with what it acknowledged.
function reconcile(k, listed, creating) {
  for (const [id, row] of k.rows) {
    const found = listed.has(id) ? listed.get(id) : null;
    if (found === row.value || row.pending.has(found)) {
      row.value = found;
      stats.checked++;
    } else {
      const may = [row.value, ...row.pending].map((v) => JSON.stringify(v)).join(" or ");
      fail(`${k.name} ${id}: the host lists ${JSON.stringify(found)}, acknowledged was ${may}`);
      row.value = found;
    }
    row.pending.clear();
  }
  for (const [id, value] of listed) {
    if (k.rows.has(id)) continue;
    if (creating(id, value)) {
      k.rows.set(id, { value, pending: new Set() });
      stats.checked++;
    } else {
      fail(`${k.name} ${id} (${JSON.stringify(value)}) is listed but was never written`);
    }
  }
}

async function verify(first) {
  integrity();
  const listedPersonas = new Map((await ipc("list_personas")).map((p) => [p.id, p.name]));
  const listedImages = await ipc("list_all_source_images");
  const listedChunks = await ipc("list_all_prompt_chunks");
  const listedTemplates = new Map((await ipc("list_prompt_templates")).map((t) => [t.id, t.title]));
  reconcile(personas, listedPersonas, (id, name) => first || personas.creating.has(name));
  // An import in flight at a kill is known by its file name until then.
  const imageNames = new Map(listedImages.map((i) => [i.id, i.originalName]));
  reconcile(images, new Map(listedImages.map((i) => [i.id, "live"])), (id) => {
    const name = imageNames.get(id);
    if (importing.has(name)) imageInfo.set(id, { sha: importing.get(name), name });
    return first || importing.has(name);
  });
  storedOriginals.clear();
  for (const img of listedImages) {
    storedOriginals.set(img.id, img.imageLocalPath);
    const info = imageInfo.get(img.id);
    let bytes = null;
    try {
      bytes = fs.readFileSync(img.imageLocalPath);
    } catch (error) {
      fail(`image ${img.id}: its original cannot be read: ${error.message}`);
    }
    if (bytes && info && sha256(bytes) !== info.sha)
      fail(`image ${img.id}: the stored original (${bytes.length} bytes) differs from what was imported`);
    if (img.thumbnailLocalPath) {
      try {
        if (fs.statSync(img.thumbnailLocalPath).size === 0) fail(`image ${img.id}: its recorded thumbnail is empty`);
      } catch (error) {
        fail(`image ${img.id}: its recorded thumbnail is missing: ${error.message}`);
      }
    }
  }
  for (const c of listedChunks) if (!chunkImage.has(c.id)) chunkImage.set(c.id, chunkCreating.get(c.textEn) ?? c.sourceImageId);
  reconcile(chunks, new Map(listedChunks.map((c) => [c.id, c.textEn])), (id, text) => first || chunkCreating.has(text));
  reconcile(templates, listedTemplates, (id, title) => first || templates.creating.has(title));
  personas.creating.clear();
  importing.clear();
  chunkCreating.clear();
  templates.creating.clear();
  for (const e of exportsDone) {
    try {
      if (sha256(fs.readFileSync(e.file)) !== e.sha) fail(`export ${e.file} does not hold what was written`);
      else stats.exportsChecked++;
    } catch (error) {
      fail(`export ${e.file} is gone: ${error.message}`);
    }
  }
}

const isTemporary = (name) => /^\..*\.part-\d+-\d+$/.test(name) || name.endsWith(".partial") || name.endsWith(".tmp");

// Every original listed before is still on the disk with the bytes that
// were imported.
function originalsIntact(when) {
  let n = 0;
  for (const [id, file] of storedOriginals) {
    let bytes = null;
    try {
      bytes = fs.readFileSync(file);
    } catch (error) {
      fail(`${when}: the original of image ${id} is gone: ${error.message}`);
      continue;
    }
    const info = imageInfo.get(id);
    if (info && sha256(bytes) !== info.sha) fail(`${when}: the original of image ${id} changed`);
    n++;
  }
  stats.originalsChecked += n;
}

const libraryFiles = ["corvana.db", "corvana.db-wal", "corvana.db-shm"];
function moveLibraryFiles(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const name of libraryFiles)
    if (fs.existsSync(path.join(from, name))) fs.renameSync(path.join(from, name), path.join(to, name));
}
function removeLibraryFiles(dir) {
  for (const name of libraryFiles) fs.rmSync(path.join(dir, name), { force: true });
}

// A start on a library file moved out of the folder (the damage advice): a
// new, empty library that keeps every picture where it is. The library is
// then put back and must be as it was.
async function restartMovedAway() {
  await killHost("SIGTERM");
  const aside = path.join(root, "moved-away");
  moveLibraryFiles(dataDir, aside);
  const h = await startHost();
  if ((await ipc("list_all_source_images")).length !== 0) fail("a start without its library file listed images");
  // The sweep runs at start in the background: it has told what it kept once
  // this line is out (or there was nothing to keep).
  for (let waited = 0; storedOriginals.size > 0 && !h.stderr.includes("belong to no image") && waited < 30_000; waited += 100)
    await sleep(100);
  await killHost("SIGTERM");
  originalsIntact("after a start on a moved-away library file");
  removeLibraryFiles(dataDir);
  moveLibraryFiles(aside, dataDir);
  stats.movedAwayStarts++;
  await startHost();
  await verify(false);
}

// A start on a library file damaged in its middle (after a kill, so the
// whole file is checked): the damage is told, nothing is written into the
// file and no picture is removed. The library is then put back.
async function restartDamaged() {
  await killHost("SIGKILL");
  const aside = path.join(root, "before-damage");
  fs.rmSync(aside, { recursive: true, force: true });
  fs.mkdirSync(aside, { recursive: true });
  for (const name of libraryFiles)
    if (fs.existsSync(path.join(dataDir, name))) fs.copyFileSync(path.join(dataDir, name), path.join(aside, name));
  const size = fs.statSync(dbFile).size;
  const fd = fs.openSync(dbFile, "r+");
  fs.writeSync(fd, Buffer.alloc(Math.min(65536, Math.max(4096, size >> 2)), 0x5a), 0, undefined, Math.floor(size / 2));
  fs.closeSync(fd);
  let started = true;
  try {
    await startHost();
  } catch {
    started = false; // a damaged file that cannot be opened at all: told at start, exit 101
  }
  if (started) {
    for (let waited = 0; waited < 20_000; waited += 200) {
      const notice = await ipc("get_database_damage").catch(() => null);
      if (notice) {
        stats.damageSeen++;
        break;
      }
      await sleep(200);
    }
    await killHost("SIGTERM");
  }
  originalsIntact("after a start on a damaged library file");
  removeLibraryFiles(dataDir);
  for (const name of fs.readdirSync(dataDir))
    if (name.startsWith("corvana.db.damaged-") || name === ".corvana.db.damage") fs.rmSync(path.join(dataDir, name), { force: true });
  for (const name of libraryFiles)
    if (fs.existsSync(path.join(aside, name))) fs.copyFileSync(path.join(aside, name), path.join(dataDir, name));
  stats.damagedStarts++;
  await startHost();
  await verify(false);
}

// Files under images/ and thumbnails/ no live row names, empty folders, and
// temporary files in the data and download folders.
function leftovers() {
  const named = new Set(
    sqlite(
      "SELECT image_local_path FROM source_images WHERE is_deleted = 0 UNION " +
        "SELECT thumbnail_local_path FROM source_images WHERE is_deleted = 0 AND thumbnail_local_path IS NOT NULL;",
    )
      .split("\n")
      .filter(Boolean),
  );
  const found = [];
  for (const top of ["images", "thumbnails"]) {
    const dir = path.join(dataDir, top);
    if (!fs.existsSync(dir)) continue;
    for (const folder of fs.readdirSync(dir)) {
      const inner = path.join(dir, folder);
      const names = fs.statSync(inner).isDirectory() ? fs.readdirSync(inner) : null;
      if (names === null) found.push(`${top}/${folder}`);
      else if (names.length === 0) found.push(`${top}/${folder}/ (empty)`);
      else
        for (const name of names) {
          const rel = `${top}/${folder}/${name}`;
          if (named.has(rel)) continue;
          // An original no row names (a copy made just before a kill) is kept,
          // never swept: only its temporaries count as left over.
          if (top === "images" && !isTemporary(name)) {
            stats.keptOriginals.add(rel);
            continue;
          }
          found.push(rel);
        }
    }
  }
  for (const name of fs.readdirSync(dataDir)) if (name.startsWith(".corvana-clock-")) found.push(name);
  for (const name of fs.readdirSync(downloads)) if (name.endsWith(".tmp")) found.push(`Downloads/${name}`);
  return found;
}

// --- the run -------------------------------------------------------------------------
async function main() {
  if (!fs.existsSync(BIN)) throw new Error(`${BIN} is missing: build first (scripts/build)`);
  console.log(`soak: ${SECONDS} s, seed ${SEED}, ${WORKERS} workers, folder ${root}`);
  pictures.push(makePng(64, 48, false), makePng(300, 200, false), makePng(900, 700, true), makePng(1600, 1200, true));

  const deadline = Date.now() + SECONDS * 1000;
  await startHost();
  await verify(true);
  while (Date.now() < deadline && failures.length === 0) {
    stats.iterations++;
    stopping = false;
    const workers = Array.from({ length: WORKERS }, worker);
    await sleep(between(200, 3000));
    stopping = true;
    const clean = random() < 0.15;
    await killHost(clean ? "SIGTERM" : "SIGKILL");
    if (clean) stats.cleanStops++;
    else stats.kills++;
    await Promise.all(workers);
    // What this stop left behind, for the sweep at the next start to take.
    stats.leftBehind += leftovers().length;
    await startHost();
    await verify(false);
    if (stats.iterations % 12 === 0) await restartMovedAway();
    else if (stats.iterations % 12 === 6) await restartDamaged();
  }

  // The end: a clean stop and start, after which nothing is left over.
  await killHost("SIGTERM");
  stats.cleanStops++;
  await startHost();
  await verify(false);
  let left = leftovers();
  for (let waited = 0; left.length > 0 && waited < 30_000; waited += 250) {
    await sleep(250);
    left = leftovers();
  }
  if (left.length > 0) fail(`left over after a clean restart: ${left.slice(0, 20).join(", ")}`);
  await killHost("SIGTERM");

  const live = (k) => [...k.rows.values()].filter((r) => r.value !== null).length;
  console.log(
    `soak: ${stats.iterations} iterations, ${stats.kills} kills, ${stats.cleanStops} clean stops; ` +
      `${stats.acked} writes acknowledged, ${stats.inFlight} in flight at a kill, ${stats.refused} refused; ` +
      `${stats.checked} row states checked, ${stats.exportsChecked} export checks; ` +
      `${stats.leftBehind} leftover files or folders seen after stops; ` +
      `${stats.movedAwayStarts} starts on a moved-away and ${stats.damagedStarts} on a damaged library file ` +
      `(damage told ${stats.damageSeen} times), ${stats.originalsChecked} originals checked after them, ` +
      `${stats.keptOriginals.size} originals without a row kept; ` +
      `now ${live(personas)} personas, ${live(images)} images, ${live(chunks)} chunks, ${live(templates)} templates; ` +
      `${failures.length === 0 ? "nothing lost" : `${failures.length} failure(s)`}`,
  );
}

let code = 0;
try {
  await main();
} catch (error) {
  fail(error.stack ?? String(error));
}
if (host) {
  host.killedByUs = true;
  host.child.kill("SIGKILL");
  await host.exited;
}
if (failures.length > 0) {
  code = 1;
  console.error(`soak FAILED (seed ${SEED}); the folder is kept: ${root}`);
} else if (!KEEP) {
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(code);
