// The application's own WebKitGTK window, driven through WebKit's WebDriver
// (WebKitWebDriver) on a private virtual display. The driver starts
// build/bin/corvana-window --automation for each session, with the real back
// end, the embedded front end and data and cache directories of the test's
// own; ending the session ends the application.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { repoRoot } from "./serveHost";

// The W3C WebDriver web element identifier.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export interface WindowElement {
  type(text: string): Promise<void>;
  click(): Promise<void>;
  text(): Promise<string>;
}

/** One start of the application in its window, driven by one WebDriver session. */
export interface WindowApp {
  /** Runs `body` in the page as a function of `args`; a promise it returns is awaited. */
  run<T>(body: string, ...args: unknown[]): Promise<T>;
  find(css: string): Promise<WindowElement[]>;
  findByXPath(xpath: string): Promise<WindowElement[]>;
  /** Sets the window's outer size (the page fills it: the window draws no frame of its own). */
  setSize(width: number, height: number): Promise<void>;
  /** Loads the page again, as a new start of the front end in the same window. */
  refresh(): Promise<void>;
  /** A PNG of the window's page. */
  screenshot(): Promise<Buffer>;
  /** The threads of the page's web process, by name. */
  webProcessThreads(): string[];
  /** The window program's process, while it runs. */
  programPid(): number | undefined;
  /** Waits until the window program has ended (after a signal, say); false when it still runs after `ms`. */
  ended(ms: number): Promise<boolean>;
  /** Ends the session; the application closes its window and exits. */
  quit(): Promise<void>;
}

export interface WindowDriver {
  dataHome: string;
  cacheHome: string;
  start(): Promise<WindowApp>;
  close(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Process ids under `root` (itself included), from /proc. */
function descendants(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
  }
  const out: number[] = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift()!;
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

/** Whether the process runs (an ended one that its parent has not yet reaped counts as ended). */
function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

function readComm(path: string): string {
  try {
    return readFileSync(path, "utf8").trim();
  } catch {
    return "";
  }
}

// A real Secret Service in the driver's session, as a user's desktop has: the
// application then shows no notice of a missing keyring.
const WITH_KEYRING = [
  "sh",
  "-c",
  'printf test-only | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77; exec "$@"',
  "sh",
];

/**
 * `env`: more of the environment the window program starts with (for example where its stand-ins listen);
 * `keyring`: a Secret Service in the window's session.
 */
export async function startWindowDriver(
  options: { env?: Record<string, string>; keyring?: boolean } = {},
): Promise<WindowDriver> {
  const binary = process.env.CORVANA_WINDOW_BIN ?? join(repoRoot, "build/bin/corvana-window");
  const driverBinary = process.env.CORVANA_WEBKIT_DRIVER ?? "/usr/bin/WebKitWebDriver";
  for (const [what, path] of [
    ["the window program", binary],
    ["WebKitWebDriver (Debian package webkit2gtk-driver; scripts/setup installs it)", driverBinary],
    ["xvfb-run", "/usr/bin/xvfb-run"],
    ["dbus-run-session", "/usr/bin/dbus-run-session"],
  ]) {
    if (!existsSync(path)) throw new Error(`${what} is missing: ${path}`);
  }
  const root = mkdtempSync(join(tmpdir(), "corvana-window-e2e-"));
  const dataHome = join(root, "data");
  const cacheHome = join(root, "cache");
  const port = await freePort();
  if (options.keyring) mkdirSync(join(root, "home"), { mode: 0o700 });
  // Its own display and session bus; the driver hands its environment to every application it starts.
  const driver: ChildProcess = spawn(
    "xvfb-run",
    [
      "-a",
      "-s",
      "-screen 0 1600x1000x24",
      "dbus-run-session",
      "--",
      ...(options.keyring ? WITH_KEYRING : []),
      driverBinary,
      `--port=${port}`,
    ],
    {
      env: {
        ...process.env,
        XDG_DATA_HOME: dataHome,
        XDG_CACHE_HOME: cacheHome,
        XDG_CONFIG_HOME: join(root, "config"),
        // The keyring keeps its files under the home: a throw-away one.
        ...(options.keyring ? { HOME: join(root, "home") } : {}),
        XDG_RUNTIME_DIR: mkdtempSync(join(root, "runtime-")),
        NO_AT_BRIDGE: "1",
        ...options.env,
      },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    },
  );
  let output = "";
  driver.stdout?.on("data", (chunk: Buffer) => (output += chunk.toString()));
  driver.stderr?.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const base = `http://127.0.0.1:${port}`;

  async function call<T>(method: string, path: string, body?: unknown, timeoutMs = 120_000): Promise<T> {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    }).catch((error: unknown) => {
      throw new Error(`WebDriver ${method} ${path}: ${String(error)}\n${output}`);
    });
    const answer = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) {
      throw new Error(`WebDriver ${method} ${path}: ${answer.value.error ?? response.status} ${answer.value.message ?? ""}`);
    }
    return answer.value;
  }

  const started = Date.now();
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}\n${output}`);
    try {
      const status = await call<{ ready: boolean }>("GET", "/status");
      if (status.ready) break;
    } catch {
      // not listening yet
    }
    if (Date.now() - started > 30_000) throw new Error(`WebKitWebDriver did not answer within 30 s\n${output}`);
    await sleep(100);
  }

  function element(session: string, id: string): WindowElement {
    const at = `/session/${session}/element/${id}`;
    return {
      type: async (text) => void (await call("POST", `${at}/value`, { text })),
      click: async () => void (await call("POST", `${at}/click`, {})),
      text: () => call<string>("GET", `${at}/text`),
    };
  }

  return {
    dataHome,
    cacheHome,
    async start() {
      // A program that refuses automation never hands the driver its window.
      const { sessionId } = await call<{ sessionId: string }>(
        "POST",
        "/session",
        { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } },
        60_000,
      );
      const at = `/session/${sessionId}`;
      const find = async (using: string, value: string) =>
        (await call<Record<string, string>[]>("POST", `${at}/elements`, { using, value })).map((e) =>
          element(sessionId, e[ELEMENT]!),
        );
      const run = <T>(body: string, ...args: unknown[]) =>
        call<T>("POST", `${at}/execute/async`, {
          script: `const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (${body})(...Array.prototype.slice.call(arguments, 0, -1))).then(
              (value) => done({ ok: true, value }),
              (error) => done({ ok: false, error: String(error && error.message ? error.message : error) }));`,
          args,
        }).then((answer) => {
          const a = answer as unknown as { ok: boolean; value: T; error: string };
          if (!a.ok) throw new Error(a.error);
          return a.value;
        });
      return {
        run,
        find: (css) => find("css selector", css),
        async setSize(width, height) {
          await call("POST", `${at}/window/rect`, { width, height });
        },
        async refresh() {
          await call("POST", `${at}/refresh`, {});
        },
        async screenshot() {
          return Buffer.from(await call<string>("GET", `${at}/screenshot`), "base64");
        },
        findByXPath: (xpath) => find("xpath", xpath),
        webProcessThreads() {
          const pids = descendants(driver.pid!).filter((pid) => readComm(`/proc/${pid}/comm`) === "WebKitWebProces");
          return pids.flatMap((pid) => {
            try {
              return readdirSync(`/proc/${pid}/task`).map((tid) => readComm(`/proc/${pid}/task/${tid}/comm`));
            } catch {
              return [];
            }
          });
        },
        programPid() {
          return descendants(driver.pid!).find((pid) => readComm(`/proc/${pid}/comm`) === "corvana-window");
        },
        async ended(ms) {
          const pid = descendants(driver.pid!).find((p) => readComm(`/proc/${p}/comm`) === "corvana-window");
          const deadline = Date.now() + ms;
          while (pid !== undefined && running(pid) && Date.now() < deadline) await sleep(100);
          return pid === undefined || !running(pid);
        },
        async quit() {
          // The application and the web processes it started.
          const app = descendants(driver.pid!)
            .filter((pid) => readComm(`/proc/${pid}/comm`).startsWith("corvana"))
            .flatMap(descendants);
          await call("DELETE", at);
          // The application exits once its window is closed. Its web processes may still be
          // writing the page's storage: the next start waits until they are gone too.
          const deadline = Date.now() + 20_000;
          while (Date.now() < deadline) {
            if (!app.some(running)) return;
            await sleep(100);
          }
          throw new Error("the application did not exit after its WebDriver session ended");
        },
      };
    },
    async close() {
      if (driver.exitCode === null && driver.pid) {
        const ended = new Promise((done) => driver.once("exit", done));
        process.kill(-driver.pid, "SIGTERM");
        const timer = setTimeout(() => driver.pid && process.kill(-driver.pid, "SIGKILL"), 5_000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}
