// Starting the application's serve host for a test and talking to it over
// plain HTTP (node:http, so that tests may send any Host or Origin header).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const repoRoot = resolve(new URL("../..", import.meta.url).pathname);

export interface ServeHost {
  /** "http://127.0.0.1:PORT" */
  origin: string;
  port: number;
  token: string;
  /** The page address as printed, with "#token=...". */
  url: string;
  dataHome: string;
  stop(): Promise<void>;
  output(): string;
  /** Sends the host a signal, as a terminal or a crash would end it. */
  kill(signal: NodeJS.Signals): void;
  /** Settles with the host's exit code once it has ended. */
  exited: Promise<number | null>;
}

// A real Secret Service for the host: gnome-keyring in a D-Bus session of its
// own, under a throw-away home, so no keyring of the machine is touched.
const WITH_KEYRING = [
  "dbus-run-session",
  "--",
  "sh",
  "-c",
  'printf test-only | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77; exec "$@"',
  "sh",
];

export async function startServeHost(
  options: { env?: Record<string, string>; keyring?: boolean } = {},
): Promise<ServeHost> {
  const binary = process.env.CORVANA_BIN ?? join(repoRoot, "build/bin/corvana");
  const root = mkdtempSync(join(tmpdir(), "corvana-e2e-"));
  const dataHome = join(root, "data");
  const cacheHome = join(root, "cache");
  const keyringEnv: Record<string, string> = {};
  if (options.keyring) {
    for (const dir of ["home", "run", "config"]) mkdirSync(join(root, dir), { mode: 0o700 });
    Object.assign(keyringEnv, {
      HOME: join(root, "home"),
      XDG_RUNTIME_DIR: join(root, "run"),
      XDG_CONFIG_HOME: join(root, "config"),
    });
  }
  const [command, ...prefix] = options.keyring ? WITH_KEYRING : [binary];
  const child: ChildProcessWithoutNullStreams = spawn(command!, [...(options.keyring ? [...prefix, binary] : []), "--serve"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: cacheHome, ...keyringEnv, ...options.env },
    stdio: ["pipe", "pipe", "pipe"],
    // Its own process group, so that the session bus and the keyring end with it.
    detached: options.keyring === true,
  });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (chunk: Buffer) => {
    stderr += chunk.toString();
  });

  const exited = new Promise<number | null>((done) => child.on("exit", (code) => done(code)));
  const line = await new Promise<RegExpMatchArray>((done, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`no "corvana serving at" line within 60 s\n${stdout}\n${stderr}`)),
      60_000,
    );
    child.stdout.on("data", (chunk: Buffer) => {
      stdout += chunk.toString();
      const m = stdout.match(/^corvana serving at (http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        done(m);
      }
    });
    child.on("error", (e) => {
      clearTimeout(timer);
      fail(e);
    });
    void exited.then((code) => {
      clearTimeout(timer);
      fail(new Error(`${binary} --serve ended with ${code}\n${stdout}\n${stderr}`));
    });
  });

  const [, origin, port, token] = line;
  return {
    origin,
    port: Number(port),
    token,
    url: `${origin}/#token=${token}`,
    dataHome,
    output: () => stdout + stderr,
    kill: (signal) => {
      child.kill(signal);
    },
    exited,
    async stop() {
      if (child.exitCode === null) {
        const signal = (name: NodeJS.Signals) => {
          if (options.keyring && child.pid !== undefined) {
            try {
              process.kill(-child.pid, name);
            } catch {
              // the group is gone already
            }
          } else child.kill(name);
        };
        signal("SIGTERM");
        const timer = setTimeout(() => signal("SIGKILL"), 10_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export interface RawResponse {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** One request with exactly the headers given (besides Content-Length). */
export function rawRequest(
  host: Pick<ServeHost, "port">,
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: string | Buffer,
): Promise<RawResponse> {
  return new Promise((done, fail) => {
    const req = request(
      { host: "127.0.0.1", port: host.port, method, path, headers, setHost: !("Host" in headers) },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () =>
          done({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString() }),
        );
      },
    );
    req.on("error", fail);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** A command through the host's `/ipc/` route with its token: the answer's data, or its error thrown. */
export async function hostIpc<T = unknown>(
  host: Pick<ServeHost, "port" | "token">,
  command: string,
  args: unknown = {},
): Promise<T> {
  const res = await rawRequest(
    host,
    "POST",
    `/ipc/${command}`,
    { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
    JSON.stringify(args),
  );
  if (res.status !== 200) throw new Error(`${command}: HTTP ${res.status} ${res.body}`);
  const value = JSON.parse(res.body) as unknown;
  if (value !== null && typeof value === "object" && "status" in value) {
    const result = value as { status: string; data?: T; error?: string };
    if (result.status === "error") throw new Error(`${command}: ${result.error}`);
    return result.data as T;
  }
  return value as T;
}
