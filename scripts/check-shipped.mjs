#!/usr/bin/env node
// The build the tests ran is the build that ships: dist/ and the front end the
// binary embeds name no loopback address but the product's own defaults (a
// test's stand-in is handed to the programs at run time, never built in), and
// the binary serves exactly the files of dist/.
//
//   node scripts/check-shipped.mjs [--bin build/bin/corvana] [--dist dist]
//
// Exits 1 with one line per finding.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";

const root = resolve(new URL("..", import.meta.url).pathname);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? resolve(args[at + 1]) : fallback;
};
const binary = option("--bin", process.env.CORVANA_BIN ?? join(root, "build/bin/corvana"));
const dist = option("--dist", join(root, "dist"));

// Loopback addresses with a port. The product's own defaults are the only ones
// allowed: the local Ollama server and the custom server's example address.
const LOOPBACK_WITH_PORT = /(?:127(?:\.\d{1,3}){3}|localhost|\[::1\]|0\.0\.0\.0):(\d{1,5})/g;
const PRODUCT_PORTS = new Set(["11434", "8000"]);

/** "name: address" for each loopback address with a port that is not the product's. */
function loopbackFindings(name, text) {
  const found = [];
  for (const match of text.matchAll(LOOPBACK_WITH_PORT)) {
    if (!PRODUCT_PORTS.has(match[1])) found.push(`${name}: names ${match[0]}`);
  }
  return found;
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name))
    .sort();
}

async function startHost() {
  const home = mkdtempSync(join(tmpdir(), "corvana-shipped-"));
  const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
  delete env.CORVANA_MODEL_HUB;
  const child = spawn(binary, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stderr.on("data", (chunk) => (out += chunk.toString()));
  const origin = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${binary} --serve did not start within 60 s\n${out}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = out.match(/corvana serving at (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) {
        clearTimeout(timer);
        done(m[1]);
      }
    });
    child.on("exit", (code) => fail(new Error(`${binary} --serve ended with ${code}\n${out}`)));
  });
  return {
    origin,
    async stop() {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await ended;
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function main() {
  const findings = [];
  const files = filesUnder(dist);
  if (!files.some((f) => f.endsWith("index.html"))) throw new Error(`${dist} holds no built front end`);
  for (const file of files) findings.push(...loopbackFindings(relative(root, file), readFileSync(file, "latin1")));

  const host = await startHost();
  try {
    for (const file of files) {
      const path = "/" + relative(dist, file).split("/").map(encodeURIComponent).join("/");
      const answer = await fetch(host.origin + path, { headers: { "Accept-Encoding": "identity" } });
      const served = Buffer.from(await answer.arrayBuffer());
      if (answer.status !== 200 || !served.equals(readFileSync(file))) {
        findings.push(`${binary}: serves ${path} other than dist/ holds it (status ${answer.status})`);
      }
      findings.push(...loopbackFindings(`${binary} ${path}`, served.toString("latin1")));
    }
    const endpoints = await (await fetch(`${host.origin}/endpoints.json`)).text();
    if (endpoints !== "{}") findings.push(`${binary}: names outside services nobody gave it: ${endpoints}`);
  } finally {
    await host.stop();
  }

  for (const line of findings) console.error(line);
  console.log(`shipped build: ${files.length} files of dist/ checked in dist/ and in ${relative(root, binary)}, ${findings.length} findings`);
  process.exit(findings.length === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(String(error?.stack ?? error));
  process.exit(1);
});
