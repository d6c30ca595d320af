// The one place that knows how the page reaches the back end. Everything else
// calls `invoke` and `listen` and does not care which host it runs in:
//
// - the native window host injects `window.__CORVANA_IPC__` before any page
//   script runs;
// - otherwise the page is served by the loopback serve host, which hands the
//   per-launch token in the URL fragment (`#token=...`; the page takes it out
//   of its address at once and keeps it in session storage); commands go out as
//   HTTP POSTs and events arrive as server-sent events. A browser gives the
//   page no file paths, so here the open dialog is the browser's own file
//   picker, drops come from the page's drag events, and the files chosen
//   either way stand under paths of their own whose bytes an import sends to
//   the host.
//
// Contract of `invoke`: it resolves with the command's answer decoded from
// JSON (null for an empty success value) and rejects with the decoded error
// value, a plain string for a failed command or a request the host refused.
// It rejects with an Error object only when the bridge itself fails in the page.

export type UnlistenFn = () => void;

export interface IpcEvent<T = unknown> {
  event: string;
  payload: T;
}

export type IpcEventHandler<T = unknown> = (event: IpcEvent<T>) => void;

/**
 * What the native window host injects as `window.__CORVANA_IPC__`.
 * `invoke` receives the argument object already encoded as JSON text and must
 * settle like the bridge's own `invoke` (error values as they are, not wrapped
 * in Error objects).
 */
export interface NativeIpcHost {
  invoke(command: string, argsJson: string): Promise<unknown>;
  listen(
    event: string,
    handler: IpcEventHandler,
  ): UnlistenFn | Promise<UnlistenFn>;
}

export interface IpcTransport {
  invoke(command: string, argsJson: string): Promise<unknown>;
  listen(event: string, handler: IpcEventHandler): Promise<UnlistenFn>;
  /** The URL under which the page loads a stored file; the asset scheme when absent. */
  assetUrl?(path: string): string;
  /** The serve host's token, for a page in a browser tab. */
  serveToken?: string;
  /** Whether the host is there; always "running" when absent. */
  hostState?(): HostState;
  onHostStateChange?(listener: (state: HostState) => void): UnlistenFn;
}

declare global {
  interface Window {
    __CORVANA_IPC__?: NativeIpcHost;
  }
}

/**
 * Encodes an argument object the way every host expects it: members whose
 * value is undefined are left out, a Map becomes an object and a byte array
 * (Uint8Array or ArrayBuffer) an array of numbers. An absent object is sent
 * as an empty one.
 */
export function encodeArgs(args?: Record<string, unknown>): string {
  return JSON.stringify(args ?? {}, (_key, value: unknown) => {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    return value;
  });
}

/** Reads the access token from a URL fragment such as "#token=abc". */
export function readTokenFromFragment(hash: string): string | null {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  const token = params.get("token");
  return token ? token : null;
}

/**
 * Percent-encodes each segment of an absolute path and keeps the slashes, so
 * names with blanks, "#" or "?" survive the URL; the hosts decode it again.
 */
export function encodeFilePath(path: string): string {
  const absolute = path.startsWith("/") ? path : `/${path}`;
  return absolute.split("/").map(encodeURIComponent).join("/");
}

/** The window host's asset scheme, which serves only the library's own folders. */
export function nativeAssetUrl(path: string): string {
  return `asset://localhost${encodeFilePath(path)}`;
}

export function createNativeTransport(host: NativeIpcHost): IpcTransport {
  return {
    invoke: (command, argsJson) => host.invoke(command, argsJson),
    listen: async (event, handler) => host.listen(event, handler),
    assetUrl: nativeAssetUrl,
  };
}

interface EventSourceLike {
  addEventListener(type: string, listener: (message: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (message: MessageEvent) => void): void;
  close(): void;
}

/** What the HTTP transport needs of the page: its file picker, drag events and new tabs. */
export interface BrowserPage {
  /** Opens the file picker; settles with the chosen files, or null when the user cancels. */
  pickFiles(multiple: boolean, accept: string): Promise<File[] | null>;
  addEventListener(type: string, listener: (event: DragEvent) => void): void;
  removeEventListener(type: string, listener: (event: DragEvent) => void): void;
  openTab(url: string): void;
}

export interface HttpTransportOptions {
  /** The per-launch token of the serve host. */
  token: string;
  /** Origin and path prefix of the serve host; "" means the page's own origin. */
  baseUrl?: string;
  fetch?: typeof fetch;
  createEventSource?: (url: string) => EventSourceLike;
  /** The page; the real window and document when absent. */
  page?: BrowserPage;
}

/**
 * Reads that go out together: the page asks for many settings at once when it
 * starts, and each request of its own costs the page time and one of the few
 * connections a browser keeps per host. Those asked for in one turn of the
 * event loop travel as one request to /ipc-batch.
 */
const BATCHED_COMMANDS: ReadonlySet<string> = new Set(["get_app_setting"]);
/** The most reads the host takes in one batch. */
const MAX_BATCHED_READS = 256;

interface BatchedCall {
  command: string;
  argsJson: string;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** Where a file handed to the page (picker or drop) stands; the file's own name ends it. */
export const BROWSER_FILE_PREFIX = "browser-file:/";

/** The window's drag events the native host reports, and the page events behind them here. */
const DRAG_EVENTS: Record<string, string> = {
  "drag-enter": "dragenter",
  "drag-over": "dragover",
  "drag-drop": "drop",
  "drag-leave": "dragleave",
};

function pickWithInput(multiple: boolean, accept: string): Promise<File[] | null> {
  return new Promise((settle) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = multiple;
    if (accept !== "") input.accept = accept;
    input.style.display = "none";
    const done = (files: File[] | null) => {
      input.remove();
      settle(files);
    };
    input.addEventListener("change", () => {
      const files = input.files ? Array.from(input.files) : [];
      done(files.length > 0 ? files : null);
    });
    input.addEventListener("cancel", () => done(null));
    document.body.appendChild(input);
    input.click();
  });
}

function realPage(): BrowserPage {
  return {
    pickFiles: pickWithInput,
    addEventListener: (type, listener) => window.addEventListener(type, listener as EventListener),
    removeEventListener: (type, listener) => window.removeEventListener(type, listener as EventListener),
    openTab: (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
    },
  };
}

/** The extensions of the dialog's filters as an accept list: ".png,.jpg". */
function acceptList(filters: unknown): string {
  if (!Array.isArray(filters)) return "";
  const extensions = filters.flatMap((filter: unknown) => {
    const list = (filter as { extensions?: unknown } | null)?.extensions;
    return Array.isArray(list) ? list.filter((e): e is string => typeof e === "string") : [];
  });
  return extensions.map((e) => `.${e}`).join(",");
}

function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

async function readJson(response: Response, command: string): Promise<unknown> {
  const text = await response.text();
  try {
    return text === "" ? null : (JSON.parse(text) as unknown);
  } catch {
    throw new Error(`IPC bridge: unreadable answer to ${command}`);
  }
}

/**
 * Whether the host that serves the page is there. Only the serve host can go
 * away under a page that stays open (a browser tab outlives the program):
 * "stopped" once it ended at this page's own request, "unreachable" once it
 * is gone for any other reason. Neither comes back: a new start of the host
 * has a new token, and often a new address.
 */
export type HostState = "running" | "stopped" | "unreachable";

/** The host's state as the current transport knows it. */
export function hostState(): HostState {
  return currentTransport().hostState?.() ?? "running";
}

/** Calls `listener` whenever the host's state changes. */
export function onHostStateChange(listener: (state: HostState) => void): UnlistenFn {
  return currentTransport().onHostStateChange?.(listener) ?? (() => undefined);
}

/** What a command answers once the host has gone: said, never left silent. */
export const HOST_GONE_MESSAGE = "Corvana is not running: start it again and open the address it prints.";

export function createHttpTransport(options: HttpTransportOptions): IpcTransport {
  const baseUrl = options.baseUrl ?? "";
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const createEventSource =
    options.createEventSource ?? ((url: string) => new EventSource(url));
  let page: BrowserPage | null = options.page ?? null;
  const currentPage = (): BrowserPage => (page ??= realPage());

  // One event stream for all listeners, opened on the first registration and
  // closed when the last handler is removed.
  let source: EventSourceLike | null = null;
  let listenerCount = 0;

  // Files handed to the page, until an import has sent them.
  const files = new Map<string, File>();
  let fileCount = 0;
  const holdFile = (file: File): string => {
    fileCount += 1;
    const path = `${BROWSER_FILE_PREFIX}${fileCount}/${file.name}`;
    files.set(path, file);
    return path;
  };

  // Nested elements fire enter and leave in pairs; the drag has left the page
  // when they balance out.
  let dragDepth = 0;

  let currentHostState: HostState = "running";
  const hostStateListeners = new Set<(state: HostState) => void>();
  const settleHostState = (next: Exclude<HostState, "running">): void => {
    if (currentHostState !== "running") return;
    currentHostState = next;
    for (const listener of [...hostStateListeners]) listener(next);
  };

  // Set once the page asked the host to quit: its going away is then the
  // stop the user chose, not a failure.
  let quitAsked = false;
  let checking: Promise<void> | null = null;

  // Whether the host still answers at all: its own front page, which needs
  // no token. Asked when a request or the event stream fails for a reason
  // other than an answer.
  function checkHost(): Promise<void> {
    checking ??= doFetch(`${baseUrl}/`, { method: "HEAD", cache: "no-store" })
      .then(
        () => undefined,
        () => settleHostState(quitAsked ? "stopped" : "unreachable"),
      )
      .finally(() => {
        checking = null;
      });
    return checking;
  }

  // After a quit: the host answers first, then goes. Asked a few times until
  // it is gone (it may also hold the quit back while a sync runs).
  function watchQuit(): void {
    let tries = 0;
    const again = () => {
      if (currentHostState !== "running" || tries >= 20) return;
      tries += 1;
      void checkHost().then(() => {
        if (currentHostState === "running") setTimeout(again, 250);
      });
    };
    setTimeout(again, 100);
  }

  // A fetch to the host; a failure to reach it is told as the host being gone.
  async function reach(url: string, init: RequestInit): Promise<Response> {
    if (currentHostState !== "running") throw new Error(HOST_GONE_MESSAGE);
    try {
      return await doFetch(url, init);
    } catch (error) {
      await checkHost();
      if (currentHostState !== "running") throw new Error(HOST_GONE_MESSAGE);
      throw error;
    }
  }

  async function settle(response: Response, command: string): Promise<unknown> {
    if (response.status === 200) return readJson(response, command);
    if (response.status === 400) throw await readJson(response, command);
    if (response.status === 413) throw await readJson(response, command);
    throw new Error(`IPC bridge: HTTP ${response.status} for ${command}`);
  }

  async function post(command: string, argsJson: string): Promise<unknown> {
    const response = await reach(`${baseUrl}/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${options.token}`,
      },
      body: argsJson,
    });
    return settle(response, command);
  }

  // Reads waiting to go out together, sent at the end of this turn of the event loop.
  let batch: BatchedCall[] = [];
  let batchTimer: ReturnType<typeof setTimeout> | null = null;

  async function postBatch(calls: readonly BatchedCall[]): Promise<void> {
    const name = calls[0]!.command;
    let answers: unknown;
    try {
      const response = await reach(`${baseUrl}/ipc-batch`, {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          Authorization: `Bearer ${options.token}`,
        },
        body: `[${calls.map((call) => `{"command":${JSON.stringify(call.command)},"args":${call.argsJson}}`).join(",")}]`,
      });
      answers = await settle(response, name);
    } catch (error) {
      for (const call of calls) call.reject(error);
      return;
    }
    if (!Array.isArray(answers) || answers.length !== calls.length) {
      const error = new Error(`IPC bridge: unreadable answer to ${name}`);
      for (const call of calls) call.reject(error);
      return;
    }
    calls.forEach((call, index) => {
      const answer = answers[index] as { ok?: unknown; value?: unknown } | null;
      if (answer?.ok === true) call.resolve(answer.value ?? null);
      else if (answer?.ok === false) call.reject(answer.value);
      else call.reject(new Error(`IPC bridge: unreadable answer to ${call.command}`));
    });
  }

  function flushBatch(): void {
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = null;
    const calls = batch;
    batch = [];
    if (calls.length === 1) {
      const [call] = calls;
      post(call!.command, call!.argsJson).then(call!.resolve, call!.reject);
      return;
    }
    for (let start = 0; start < calls.length; start += MAX_BATCHED_READS) {
      void postBatch(calls.slice(start, start + MAX_BATCHED_READS));
    }
  }

  async function pick(argsJson: string): Promise<unknown> {
    const args = JSON.parse(argsJson) as { multiple?: unknown; filters?: unknown };
    const multiple = args.multiple === true;
    const chosen = await currentPage().pickFiles(multiple, acceptList(args.filters));
    if (chosen === null || chosen.length === 0) return null;
    const paths = chosen.map(holdFile);
    return multiple ? paths : paths[0];
  }

  async function upload(path: string, file: File, args: Record<string, unknown>): Promise<unknown> {
    const query = new URLSearchParams({ name: file.name });
    for (const key of ["importId", "initialPersonaId"]) {
      const value = args[key];
      if (typeof value === "string") query.set(key, value);
    }
    try {
      const response = await reach(`${baseUrl}/import?${query.toString()}`, {
        method: "POST",
        headers: {
          "Content-Type": "application/octet-stream",
          Authorization: `Bearer ${options.token}`,
        },
        body: file,
      });
      return await settle(response, "import_source_image");
    } finally {
      files.delete(path);
    }
  }

  function listenToDrags(event: string, handler: IpcEventHandler): UnlistenFn {
    const type = DRAG_EVENTS[event]!;
    const onDrag = (dom: DragEvent) => {
      if (!hasFiles(dom)) return;
      // Without this the browser would open the file instead of dropping it here.
      if (type === "dragover" || type === "drop") dom.preventDefault();
      const position = { x: dom.clientX, y: dom.clientY };
      if (type === "dragenter") {
        dragDepth += 1;
        if (dragDepth === 1) handler({ event, payload: { paths: [], position } });
      } else if (type === "dragleave") {
        dragDepth = Math.max(0, dragDepth - 1);
        if (dragDepth === 0) handler({ event, payload: null });
      } else if (type === "dragover") {
        handler({ event, payload: { position } });
      } else {
        dragDepth = 0;
        const dropped = Array.from(dom.dataTransfer?.files ?? []);
        handler({ event, payload: { paths: dropped.map(holdFile), position } });
      }
    };
    const target = currentPage();
    target.addEventListener(type, onDrag);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      target.removeEventListener(type, onDrag);
    };
  }

  return {
    serveToken: options.token,
    hostState: () => currentHostState,
    onHostStateChange: (listener) => {
      hostStateListeners.add(listener);
      return () => {
        hostStateListeners.delete(listener);
      };
    },
    // An <img> cannot send the Authorization header, so the token rides in the
    // query; the serve host accepts it there for assets and events only.
    assetUrl: (path) =>
      `${baseUrl}/asset${encodeFilePath(path)}?token=${encodeURIComponent(options.token)}`,

    async invoke(command, argsJson) {
      if (BATCHED_COMMANDS.has(command)) {
        return new Promise((resolve, reject) => {
          batch.push({ command, argsJson, resolve, reject });
          batchTimer ??= setTimeout(flushBatch, 0);
        });
      }
      // Reads waiting for their batch leave first: the host sees commands in the order the page sent them.
      flushBatch();
      if (command === "plugin:dialog|open") return pick(argsJson);
      if (command === "import_source_image") {
        const args = JSON.parse(argsJson) as Record<string, unknown>;
        const path = args.sourcePath;
        const file = typeof path === "string" ? files.get(path) : undefined;
        if (file !== undefined) return upload(path as string, file, args);
      }
      if (command === "plugin:window|close") {
        // Marked before it is sent: the host may be gone before its answer is read.
        quitAsked = true;
        try {
          await post(command, argsJson);
        } catch (error) {
          if (currentHostState === "running") quitAsked = false;
          throw error;
        }
        watchQuit();
        return null;
      }
      const answer = await post(command, argsJson);
      // The host checks the link against the opener's scope; the browser opens it.
      if (command === "plugin:opener|open_url") {
        const url = (JSON.parse(argsJson) as { url?: unknown }).url;
        if (typeof url === "string") currentPage().openTab(url);
      }
      return answer;
    },

    async listen(event, handler) {
      if (event in DRAG_EVENTS) return listenToDrags(event, handler);
      if (source === null) {
        source = createEventSource(
          `${baseUrl}/events?token=${encodeURIComponent(options.token)}`,
        );
        // The stream breaks at once when the host ends, however it ends: the
        // quickest sign that the page has lost it.
        source.addEventListener("error", () => {
          void checkHost();
        });
      }
      const current = source;
      const onMessage = (message: MessageEvent) => {
        let payload: unknown;
        try {
          payload = typeof message.data === "string" && message.data !== ""
            ? JSON.parse(message.data)
            : null;
        } catch {
          console.error(`IPC bridge: unreadable payload of event ${event}`);
          return;
        }
        handler({ event, payload });
      };
      current.addEventListener(event, onMessage);
      listenerCount += 1;
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        current.removeEventListener(event, onMessage);
        listenerCount -= 1;
        if (listenerCount === 0 && source === current) {
          current.close();
          source = null;
        }
      };
    },
  };
}

function unavailableTransport(reason: string): IpcTransport {
  const fail = async (): Promise<never> => {
    throw new Error(`IPC bridge unavailable: ${reason}`);
  };
  return { invoke: fail, listen: fail };
}

/** Where the page keeps the serve host's token once it has left the address. */
export const SERVE_TOKEN_KEY = "corvana.serveToken";

/** What the bridge needs of the page to find its transport. */
export type TransportWindow = Pick<Window, "location"> & {
  __CORVANA_IPC__?: NativeIpcHost;
  history?: Pick<History, "replaceState" | "state">;
  sessionStorage?: Pick<Storage, "getItem" | "setItem">;
};

/**
 * The serve host's token: taken out of the page address (so it stays out of
 * the address bar, the history and anything the address is copied into) and
 * kept in this tab's session storage, which only pages of this very origin
 * (port included) can read, so that a reload still finds it. Nothing goes
 * into a cookie: browsers send cookies to every port of a host.
 */
export function takeServeToken(win: TransportWindow): string | null {
  const fromAddress = readTokenFromFragment(win.location.hash);
  if (fromAddress === null) {
    try {
      return win.sessionStorage?.getItem(SERVE_TOKEN_KEY) || null;
    } catch {
      return null;
    }
  }
  try {
    win.sessionStorage?.setItem(SERVE_TOKEN_KEY, fromAddress);
  } catch {
    // Storage refused (a private window's quota): the token still serves this page.
  }
  if (win.history) {
    const rest = new URLSearchParams(win.location.hash.replace(/^#/, ""));
    rest.delete("token");
    const hash = rest.toString();
    win.history.replaceState(
      win.history.state,
      "",
      `${win.location.pathname}${win.location.search}${hash === "" ? "" : `#${hash}`}`,
    );
  }
  return fromAddress;
}

/** Picks the transport for the page the front end was loaded in. */
export function detectTransport(
  win: TransportWindow | undefined = typeof window === "undefined" ? undefined : window,
): IpcTransport {
  if (win === undefined) return unavailableTransport("no window");
  if (win.__CORVANA_IPC__) return createNativeTransport(win.__CORVANA_IPC__);
  const token = takeServeToken(win);
  if (token === null) {
    return unavailableTransport("no native host and no access token in the page URL");
  }
  return createHttpTransport({ token });
}

/**
 * The serve host's token when the page runs in a browser tab (null in the
 * window): the page registers it as a secret, so that no text it shows,
 * logs or reports carries it.
 */
export function serveToken(): string | null {
  return currentTransport().serveToken ?? null;
}

/** Whether the page runs in a browser tab, served by the loopback host, rather than in the window. */
export function runsInBrowserTab(): boolean {
  return serveToken() !== null;
}

let transport: IpcTransport | null = null;

function currentTransport(): IpcTransport {
  transport ??= detectTransport();
  return transport;
}

/** Replaces the transport (tests, or a host that becomes ready late). */
export function setTransport(next: IpcTransport | null): void {
  transport = next;
}

export async function invoke<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  // Inside the async function so that an encoding failure (a cycle, a BigInt)
  // rejects the promise instead of throwing at the call site.
  const body = encodeArgs(args);
  return (await currentTransport().invoke(command, body)) as T;
}

/** The URL under which the page shows a stored image or thumbnail (an absolute path). */
export function assetUrl(path: string): string {
  const current = currentTransport();
  return current.assetUrl ? current.assetUrl(path) : nativeAssetUrl(path);
}

export const toAssetUrl = assetUrl;

export async function listen<T>(
  event: string,
  handler: IpcEventHandler<T>,
): Promise<UnlistenFn> {
  return currentTransport().listen(event, handler as IpcEventHandler);
}
