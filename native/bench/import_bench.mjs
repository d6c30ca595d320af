// Import benchmark: camera-sized JPEGs uploaded to the serve host a few at a
// time, as a browser tab sends them, until the last one's thumbnail is
// announced, beside `vipsthumbnail --size 512x512` run as as many processes on
// the same files in the same run; then a batch of large progressive JPEGs
// uploaded at once, for the host's peak memory.
//
//   node native/bench/import_bench.mjs [--count 200] [--parallel 8] [--rounds 1]
//                                      [--progressive 4] [--keep DIR]
//
// Figures: pictures per second for both and their ratio, the host's most
// threads (sampled from /proc every 20 ms) and its peak resident memory
// (VmHWM), the progressive batch's peak, and the machine's load averages
// before and after, since other work on the machine moves every figure.
// Needs build/bin/corvana and the vips command-line tools (libvips-tools).
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, copyFileSync, readdirSync } from "node:fs";
import { tmpdir, loadavg, cpus } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import http from "node:http";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const count = Number(option("count", 200));
const parallel = Number(option("parallel", 8));
const rounds = Number(option("rounds", 1));
const progressiveCount = Number(option("progressive", 4));
const keep = option("keep", null);
const binary = process.env.CORVANA_BIN ?? join(repo, "build/bin/corvana");

const root = keep ?? mkdtempSync(join(tmpdir(), "import-bench-"));
const pictures = join(root, "pictures");
mkdirSync(pictures, { recursive: true });

const load = () => loadavg().map((v) => v.toFixed(2)).join(" ");
const run = (cmd, argv) => execFileSync(cmd, argv, { stdio: ["ignore", "ignore", "inherit"] });

// Camera-sized pictures: 4000 x 3000, a colour gradient under noise, about
// 5 MB each at quality 90. A few distinct ones, copied under every name (the
// decode costs the same; both sides read the same files).
function makeCameraPictures() {
  const distinct = Math.min(count, 20);
  const made = [];
  for (let i = 0; i < distinct; i++) {
    const file = join(pictures, `cam-${i}.jpg`);
    if (!existsSync(file)) {
      const v = (name) => join(root, `${name}.v`);
      run("vips", ["gaussnoise", v("n"), "4000", "3000", "--sigma", "18", "--mean", "0", "--seed", String(i + 1)]);
      run("vips", ["xyz", v("xy"), "4000", "3000"]);
      run("vips", ["extract_band", v("xy"), v("x"), "0"]);
      run("vips", ["extract_band", v("xy"), v("y"), "1"]);
      run("vips", ["linear", v("x"), v("r"), String(200 / 4000), "30"]);
      run("vips", ["linear", v("y"), v("g"), String(200 / 3000), "20"]);
      run("vips", ["linear", "--", v("x"), v("b"), String(-150 / 4000), "220"]);
      run("vips", ["bandjoin", `${v("r")} ${v("g")} ${v("b")}`, v("rgb")]);
      run("vips", ["add", v("rgb"), v("n"), v("noisy")]);
      run("vips", ["cast", v("noisy"), `${file}[Q=90]`, "uchar"]);
      for (const n of ["n", "xy", "x", "y", "r", "g", "b", "rgb", "noisy"]) rmSync(v(n), { force: true });
    }
    made.push(file);
  }
  const files = [];
  for (let i = 0; i < count; i++) {
    const file = join(pictures, `photo-${String(i).padStart(4, "0")}.jpg`);
    if (!existsSync(file)) copyFileSync(made[i % distinct], file);
    files.push(file);
  }
  return files;
}

// Progressive JPEGs of 120 megapixels (10954 x 10954, no chroma subsampling),
// about 1.4 MB each: small files whose decode keeps every coefficient.
function makeProgressivePictures() {
  const first = join(pictures, "progressive-0.jpg");
  if (!existsSync(first))
    run("vips", ["black", `${first}[interlace,subsample-mode=off]`, "10954", "10954", "--bands", "3"]);
  const files = [first];
  for (let i = 1; i < progressiveCount; i++) {
    const file = join(pictures, `progressive-${i}.jpg`);
    if (!existsSync(file)) copyFileSync(first, file);
    files.push(file);
  }
  return files;
}

function startHost() {
  const home = mkdtempSync(join(root, "host-"));
  const child = spawn(binary, ["--serve"], {
    env: { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (c) => (stderr += c));
  return new Promise((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`the host did not start\n${stderr}`)), 60_000);
    child.stdout.on("data", (c) => {
      out += c;
      const m = out.match(/corvana serving at http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/);
      if (m) {
        clearTimeout(timer);
        done({ child, port: Number(m[1]), token: m[2], home, stderr: () => stderr });
      }
    });
    child.on("exit", (code) => fail(new Error(`the host ended (${code})\n${stderr}`)));
  });
}

function stopHost(host) {
  return new Promise((done) => {
    host.child.removeAllListeners("exit");
    host.child.on("exit", () => done());
    host.child.kill("SIGTERM");
  });
}

// The host's /proc figures: the most threads seen while sampling, and the
// kernel's peak resident set.
function sampler(pid) {
  let threads = 0;
  let names = "";
  const read = () => {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const t = Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      if (t > threads) {
        // Which threads they were, at the most.
        const count = new Map();
        for (const task of readdirSync(`/proc/${pid}/task`)) {
          let name = "?";
          try {
            name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim();
          } catch {}
          count.set(name, (count.get(name) ?? 0) + 1);
        }
        names = [...count].map(([n, c]) => `${c} ${n}`).join(", ");
      }
      threads = Math.max(threads, t);
      return status;
    } catch {
      return "";
    }
  };
  const timer = setInterval(read, 20);
  return {
    stop() {
      clearInterval(timer);
      const status = read();
      const hwm = Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      return { threads, names, peakMb: Math.round(hwm / 1024) };
    },
  };
}

// Counts "source-image-thumbnail-ready" events on the host's event stream.
function listen(host) {
  let ready = 0;
  let waiter = null;
  const req = http.get({ host: "127.0.0.1", port: host.port, path: `/events?token=${host.token}` }, (res) => {
    let buf = "";
    res.setEncoding("utf8");
    res.on("data", (c) => {
      buf += c;
      let end;
      while ((end = buf.indexOf("\n\n")) >= 0) {
        const frame = buf.slice(0, end);
        buf = buf.slice(end + 2);
        if (/^event: source-image-thumbnail-ready$/m.test(frame)) {
          ready++;
          if (waiter && ready >= waiter.n) waiter.done();
        }
      }
    });
  });
  req.on("error", () => {});
  return {
    until(n) {
      if (ready >= n) return Promise.resolve();
      return new Promise((done) => (waiter = { n, done }));
    },
    close: () => req.destroy(),
  };
}

function upload(host, file, i) {
  const body = readFileSync(file);
  const name = encodeURIComponent(file.split("/").pop());
  return new Promise((done, fail) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port: host.port,
        method: "POST",
        path: `/import?name=${name}&importId=bench-${i}`,
        headers: {
          Authorization: `Bearer ${host.token}`,
          "Content-Type": "application/octet-stream",
          "Content-Length": body.length,
        },
      },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => (res.statusCode === 200 ? done() : fail(new Error(`upload ${name}: ${res.statusCode} ${text}`))));
      },
    );
    req.on("error", fail);
    req.end(body);
  });
}

// Uploads `files` `lanes` at a time and waits for every thumbnail.
async function importBatch(files, lanes) {
  const host = await startHost();
  const events = listen(host);
  await new Promise((r) => setTimeout(r, 200));  // the stream is open
  const sample = sampler(host.child.pid);
  const start = performance.now();
  let next = 0;
  await Promise.all(
    Array.from({ length: lanes }, async () => {
      for (let i; (i = next++) < files.length; ) await upload(host, files[i], i);
    }),
  );
  const uploaded = performance.now();
  await events.until(files.length);
  const seconds = (performance.now() - start) / 1000;
  const figures = sample.stop();
  events.close();
  await stopHost(host);
  rmSync(host.home, { recursive: true, force: true });
  return { seconds, uploadSeconds: (uploaded - start) / 1000, ...figures };
}

// vipsthumbnail as `lanes` processes, each given its share of the files.
async function vipsthumbnail(files, lanes) {
  const out = join(root, "vipsthumbnail-out");
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out);
  const start = performance.now();
  await Promise.all(
    Array.from({ length: lanes }, (_, lane) => {
      const share = files.filter((_, i) => i % lanes === lane);
      return new Promise((done, fail) => {
        const child = spawn("vipsthumbnail", ["--size", "512x512", "-o", `${out}/%s.jpg[Q=90,strip]`, ...share], {
          stdio: "inherit",
        });
        child.on("exit", (code) => (code === 0 ? done() : fail(new Error(`vipsthumbnail: ${code}`))));
      });
    }),
  );
  const seconds = (performance.now() - start) / 1000;
  if (readdirSync(out).length !== new Set(files.map((f) => f.split("/").pop())).size)
    throw new Error("vipsthumbnail did not make every thumbnail");
  return { seconds };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const files = makeCameraPictures();
const sizeMb = files.slice(0, 20).reduce((s, f) => s + readFileSync(f).length, 0) / Math.min(files.length, 20) / 1e6;
console.log(
  `import_bench: ${files.length} JPEGs of 4000x3000 (${sizeMb.toFixed(1)} MB each), ${parallel} at a time; ` +
    `${cpus().length} cores; load ${load()}`,
);
const ours = [];
const theirs = [];
for (let r = 0; r < rounds; r++) {
  // Each goes first every other round, so neither always meets the other's
  // leftovers (page cache, a busy disk).
  if (r % 2 === 0) {
    theirs.push(await vipsthumbnail(files, parallel));
    ours.push(await importBatch(files, parallel));
  } else {
    ours.push(await importBatch(files, parallel));
    theirs.push(await vipsthumbnail(files, parallel));
  }
  const o = ours.at(-1);
  const t = theirs.at(-1);
  console.log(
    `round ${r + 1}: host ${(files.length / o.seconds).toFixed(1)} pictures/s ` +
      `(${o.seconds.toFixed(1)} s to the last thumbnail, uploads done at ${o.uploadSeconds.toFixed(1)} s, ` +
      `peak ${o.threads} threads [${o.names}], peak memory ${o.peakMb} MB); ` +
      `vipsthumbnail x${parallel}: ${(files.length / t.seconds).toFixed(1)} pictures/s (${t.seconds.toFixed(1)} s); ` +
      `ratio ${(t.seconds / o.seconds).toFixed(2)}; load ${load()}`,
  );
}
const o = median(ours.map((x) => x.seconds));
const t = median(theirs.map((x) => x.seconds));
console.log(
  `median: host ${(files.length / o).toFixed(1)} pictures/s, vipsthumbnail ${(files.length / t).toFixed(1)} ` +
    `pictures/s, ratio ${(t / o).toFixed(2)}; most threads ${Math.max(...ours.map((x) => x.threads))}, ` +
    `peak memory ${Math.max(...ours.map((x) => x.peakMb))} MB`,
);

if (progressiveCount > 0) {
  const big = makeProgressivePictures();
  const p = await importBatch(big, big.length);
  console.log(
    `${big.length} progressive JPEGs of 10954x10954 uploaded at once: every thumbnail in ${p.seconds.toFixed(1)} s, ` +
      `host peak memory ${p.peakMb} MB, peak ${p.threads} threads; load ${load()}`,
  );
}
if (!keep) rmSync(root, { recursive: true, force: true });
