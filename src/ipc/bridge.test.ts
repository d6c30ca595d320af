import { afterEach, describe, expect, it, vi } from "vitest";
import {
  assetUrl,
  createHttpTransport,
  createNativeTransport,
  detectTransport,
  encodeArgs,
  invoke,
  readTokenFromFragment,
  takeServeToken,
  SERVE_TOKEN_KEY,
  setTransport,
  hostState,
  onHostStateChange,
  runsInBrowserTab,
  serveToken,
  HOST_GONE_MESSAGE,
  BROWSER_FILE_PREFIX,
  type BrowserPage,
  type NativeIpcHost,
} from "./bridge";

function jsonResponse(status: number, body: string): Response {
  return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

function stubFetch(status: number, body: string) {
  return vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) =>
    jsonResponse(status, body),
  );
}

describe("encodeArgs", () => {
  it.each<[string, Record<string, unknown> | undefined, string]>([
    ["absent object", undefined, "{}"],
    ["null kept, undefined dropped", { personaId: null, cursor: undefined }, '{"personaId":null}'],
    ["nested undefined dropped", { row: { a: 1, b: undefined } }, '{"row":{"a":1}}'],
    ["byte array", { embedding: new Uint8Array([0, 7, 255]) }, '{"embedding":[0,7,255]}'],
    ["array buffer", { bytes: new Uint8Array([1, 2]).buffer }, '{"bytes":[1,2]}'],
    ["map", { byId: new Map([["x", [1]]]) }, '{"byId":{"x":[1]}}'],
  ])("%s", (_name, args, json) => {
    expect(encodeArgs(args)).toBe(json);
  });
});

describe("readTokenFromFragment", () => {
  it.each<[string, string | null]>([
    ["#token=abc123", "abc123"],
    ["#view=vault&token=t%2Bk", "t+k"],
    ["token=plain", "plain"],
    ["#token=", null],
    ["", null],
    ["#other=1", null],
  ])("%j gives %j", (hash, token) => {
    expect(readTokenFromFragment(hash)).toBe(token);
  });
});

describe("HTTP transport", () => {
  afterEach(() => setTransport(null));

  it("posts the command with the token and resolves with the JSON answer", async () => {
    const fetch = stubFetch(200, '[{"id":"p1"}]');
    setTransport(createHttpTransport({ token: "secret-token", fetch }));

    await expect(invoke("list_personas")).resolves.toEqual([{ id: "p1" }]);

    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("/ipc/list_personas");
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe("{}");
    const headers = init?.headers as Record<string, string>;
    expect(headers.Authorization).toBe("Bearer secret-token");
    expect(headers["Content-Type"]).toBe("application/json");
  });

  it("sends the encoded argument object", async () => {
    const fetch = stubFetch(200, "null");
    setTransport(createHttpTransport({ token: "t", fetch, baseUrl: "http://127.0.0.1:4000" }));

    await expect(
      invoke("get_tag_catalog", { personaId: null, extra: undefined }),
    ).resolves.toBeNull();
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("http://127.0.0.1:4000/ipc/get_tag_catalog");
    expect(init?.body).toBe('{"personaId":null}');
  });

  it("rejects with the error text of a 400 answer", async () => {
    const fetch = stubFetch(400, '"not found: persona p1"');
    setTransport(createHttpTransport({ token: "t", fetch }));
    await expect(invoke("delete_persona", { id: "p1" })).rejects.toBe("not found: persona p1");
  });

  it.each<[string, () => Promise<Response>]>([
    ["an unauthorised answer", async () => jsonResponse(401, "")],
    ["a server failure", async () => jsonResponse(500, "oops")],
    ["an unreadable 200 answer", async () => jsonResponse(200, "{not json")],
    ["an unreadable 400 answer", async () => jsonResponse(400, "<html>")],
    [
      "a network failure",
      async () => {
        throw new TypeError("Failed to fetch");
      },
    ],
  ])("rejects with an Error object on %s", async (_name, respond) => {
    setTransport(createHttpTransport({ token: "t", fetch: vi.fn(respond) }));
    await expect(invoke("list_personas")).rejects.toBeInstanceOf(Error);
  });

  it("settings read in one turn go out as one batch in order, each settling alone; a write sent meanwhile leaves after them", async () => {
    const fetch = vi.fn(async (input: RequestInfo | URL, _init?: RequestInit) =>
      String(input) === "/ipc-batch"
        ? jsonResponse(200, '[{"ok":true,"value":"dark"},{"ok":false,"value":"database error: busy"},{"ok":true,"value":null}]')
        : jsonResponse(200, "null"),
    );
    setTransport(createHttpTransport({ token: "t", fetch }));
    const reads = [
      invoke("get_app_setting", { key: "theme" }),
      invoke("get_app_setting", { key: "accent_color" }),
      invoke("get_app_setting", { key: "card_view_mode" }),
    ];
    const write = invoke("set_app_setting", { key: "theme", value: "light" });
    await expect(reads[0]).resolves.toBe("dark");
    await expect(reads[1]).rejects.toBe("database error: busy");
    await expect(reads[2]).resolves.toBeNull();
    await write;
    expect(fetch.mock.calls.map(([url]) => url)).toEqual(["/ipc-batch", "/ipc/set_app_setting"]);
    expect(JSON.parse(fetch.mock.calls[0]![1]!.body as string)).toEqual([
      { command: "get_app_setting", args: { key: "theme" } },
      { command: "get_app_setting", args: { key: "accent_color" } },
      { command: "get_app_setting", args: { key: "card_view_mode" } },
    ]);

    // A read alone goes out as usual.
    fetch.mockClear();
    await invoke("get_app_setting", { key: "theme" });
    expect(fetch.mock.calls.map(([url]) => url)).toEqual(["/ipc/get_app_setting"]);
  });

  it.each<[string, () => Promise<Response>, (reason: unknown) => void]>([
    ["a refused batch", async () => jsonResponse(400, '"only reads"'), (reason) => expect(reason).toBe("only reads")],
    ["a server failure", async () => jsonResponse(500, "oops"), (reason) => expect(reason).toBeInstanceOf(Error)],
    ["an answer of the wrong length", async () => jsonResponse(200, '[{"ok":true,"value":1}]'), (reason) => expect(reason).toBeInstanceOf(Error)],
  ])("every read of a batch rejects on %s", async (_name, respond, check) => {
    setTransport(createHttpTransport({ token: "t", fetch: vi.fn(respond) }));
    const results = await Promise.allSettled([
      invoke("get_app_setting", { key: "a" }),
      invoke("get_app_setting", { key: "b" }),
    ]);
    for (const result of results) {
      expect(result.status).toBe("rejected");
      check((result as PromiseRejectedResult).reason);
    }
  });

  it("escapes the command name in the path", async () => {
    const fetch = stubFetch(200, "1");
    setTransport(createHttpTransport({ token: "t", fetch }));
    await invoke("../admin?x=1");
    expect(fetch.mock.calls[0]![0]).toBe("/ipc/..%2Fadmin%3Fx%3D1");
  });

  it("rejects, not throws, when the arguments cannot be encoded", async () => {
    const fetch = stubFetch(200, "1");
    setTransport(createHttpTransport({ token: "t", fetch }));
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const pending = invoke("dev_log", cyclic);
    await expect(pending).rejects.toBeInstanceOf(Error);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("shares one event stream and closes it after the last listener", async () => {
    type Handler = (message: MessageEvent) => void;
    const handlers = new Map<string, Set<Handler>>();
    const source = {
      addEventListener: vi.fn((type: string, h: Handler) => {
        if (!handlers.has(type)) handlers.set(type, new Set());
        handlers.get(type)!.add(h);
      }),
      removeEventListener: vi.fn((type: string, h: Handler) => handlers.get(type)?.delete(h)),
      close: vi.fn(),
    };
    const createEventSource = vi.fn((_url: string) => source);
    const transport = createHttpTransport({ token: "a b", fetch: vi.fn(), createEventSource });

    const seen: unknown[] = [];
    const offOne = await transport.listen("source-image-thumbnail-ready", (e) => seen.push(e));
    const offAll = await transport.listen("sync-close-requested", (e) => seen.push(e));
    expect(createEventSource).toHaveBeenCalledTimes(1);
    expect(createEventSource).toHaveBeenCalledWith("/events?token=a%20b");

    const emit = (type: string, data: string) =>
      handlers.get(type)?.forEach((h) => h(new MessageEvent(type, { data })));
    emit("source-image-thumbnail-ready", '{"sourceImageId":"i1"}');
    emit("sync-close-requested", "");
    expect(seen).toEqual([
      { event: "source-image-thumbnail-ready", payload: { sourceImageId: "i1" } },
      { event: "sync-close-requested", payload: null },
    ]);

    offOne();
    offOne();
    expect(source.close).not.toHaveBeenCalled();
    offAll();
    expect(source.close).toHaveBeenCalledTimes(1);
  });
});

describe("HTTP transport in a browser page", () => {
  afterEach(() => setTransport(null));

  function fakePage(files: File[] | null) {
    const listeners = new Map<string, (event: DragEvent) => void>();
    const page: BrowserPage = {
      pickFiles: vi.fn(async () => files),
      addEventListener: (type, listener) => listeners.set(type, listener),
      removeEventListener: (type) => listeners.delete(type),
      openTab: vi.fn(),
    };
    return { page, listeners };
  }

  const picture = (name: string) => new File([new Uint8Array([1, 2, 3])], name, { type: "image/png" });

  it("answers the open dialog with the picked files and imports them by upload", async () => {
    const fetch = stubFetch(200, '{"id":"img-1"}');
    const { page } = fakePage([picture("a b.png"), picture("c.jpg")]);
    setTransport(createHttpTransport({ token: "t", fetch, page }));

    const paths = await invoke<string[]>("plugin:dialog|open", {
      multiple: true,
      filters: [{ name: "Images", extensions: ["png", "jpg"] }],
    });
    expect(page.pickFiles).toHaveBeenCalledWith(true, ".png,.jpg");
    expect(paths).toEqual([`${BROWSER_FILE_PREFIX}1/a b.png`, `${BROWSER_FILE_PREFIX}2/c.jpg`]);
    expect(fetch).not.toHaveBeenCalled();

    await expect(
      invoke("import_source_image", { sourcePath: paths[0], initialPersonaId: null, importId: "i-1" }),
    ).resolves.toEqual({ id: "img-1" });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("/import?name=a+b.png&importId=i-1");
    expect(init?.body).toBeInstanceOf(File);
    expect((init?.headers as Record<string, string>).Authorization).toBe("Bearer t");

    // A sent file is forgotten; a real path still goes to the command.
    await invoke("import_source_image", { sourcePath: paths[0], importId: "i-2" });
    expect(fetch.mock.calls[1]![0]).toBe("/ipc/import_source_image");
  });

  it.each<[string, boolean, File[] | null, unknown]>([
    ["cancelled", true, null, null],
    ["one file", false, [picture("x.webp")], `${BROWSER_FILE_PREFIX}1/x.webp`],
  ])("open dialog, %s", async (_name, multiple, files, answer) => {
    const { page } = fakePage(files);
    setTransport(createHttpTransport({ token: "t", fetch: vi.fn(), page }));
    await expect(invoke("plugin:dialog|open", { multiple })).resolves.toEqual(answer);
  });

  it("rejects an import the host refuses with its text", async () => {
    const { page } = fakePage([picture("big.png")]);
    const fetch = stubFetch(413, '"the picture is too large"');
    setTransport(createHttpTransport({ token: "t", fetch, page }));
    const [path] = await invoke<string[]>("plugin:dialog|open", { multiple: true });
    await expect(invoke("import_source_image", { sourcePath: path, importId: "i" })).rejects.toBe(
      "the picture is too large",
    );
  });

  it("reports the page's file drags as the drag events, with the dropped files", async () => {
    const { page, listeners } = fakePage(null);
    const transport = createHttpTransport({ token: "t", fetch: vi.fn(), page });
    const seen: unknown[] = [];
    const offs = await Promise.all(
      ["drag-enter", "drag-over", "drag-drop", "drag-leave"].map((name) =>
        transport.listen(name, (e) => seen.push(e)),
      ),
    );
    const drag = (type: string, files: File[] = []) => {
      const event = {
        clientX: 5,
        clientY: 6,
        dataTransfer: { types: ["Files"], files },
        preventDefault: vi.fn(),
      } as unknown as DragEvent;
      listeners.get(type)!(event);
      return event;
    };
    drag("dragenter");
    drag("dragenter"); // a child element
    drag("dragleave");
    expect(drag("dragover").preventDefault).toHaveBeenCalled();
    expect(drag("drop", [picture("d.png")]).preventDefault).toHaveBeenCalled();
    expect(seen).toEqual([
      { event: "drag-enter", payload: { paths: [], position: { x: 5, y: 6 } } },
      { event: "drag-over", payload: { position: { x: 5, y: 6 } } },
      { event: "drag-drop", payload: { paths: [`${BROWSER_FILE_PREFIX}1/d.png`], position: { x: 5, y: 6 } } },
    ]);
    drag("dragenter");
    drag("dragleave");
    expect(seen.at(-1)).toEqual({ event: "drag-leave", payload: null });
    for (const off of offs) off();
    expect(listeners.size).toBe(0);
  });

  it("opens an allowed link in a new tab once the host has checked it", async () => {
    const { page } = fakePage(null);
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(jsonResponse(200, "null"))
      .mockResolvedValueOnce(jsonResponse(400, '"Not allowed to open url file:///x"'));
    setTransport(createHttpTransport({ token: "t", fetch, page }));
    await invoke("plugin:opener|open_url", { url: "https://example.org/" });
    expect(page.openTab).toHaveBeenCalledWith("https://example.org/");
    await expect(invoke("plugin:opener|open_url", { url: "file:///x" })).rejects.toBe(
      "Not allowed to open url file:///x",
    );
    expect(page.openTab).toHaveBeenCalledTimes(1);
  });
});

describe("detectTransport", () => {
  afterEach(() => setTransport(null));

  it("prefers the native host when it is injected", async () => {
    const host: NativeIpcHost = {
      invoke: vi.fn(async () => "unlocked"),
      listen: vi.fn(() => () => {}),
    };
    setTransport(detectTransport({ location: { hash: "#token=t" } as Location, __CORVANA_IPC__: host }));
    await expect(invoke("unlock_secure_storage")).resolves.toBe("unlocked");
    expect(host.invoke).toHaveBeenCalledWith("unlock_secure_storage", "{}");
  });

  it("passes the native host's error value through unchanged", async () => {
    const host: NativeIpcHost = {
      invoke: vi.fn(async () => {
        throw "invalid input: bad";
      }),
      listen: vi.fn(() => () => {}),
    };
    setTransport(detectTransport({ location: { hash: "" } as Location, __CORVANA_IPC__: host }));
    await expect(invoke("create_persona", { name: "x" })).rejects.toBe("invalid input: bad");
  });

  it("takes the token out of the address, keeps it for a reload of this tab, and keeps other fragment parts", () => {
    const stored = new Map<string, string>();
    const sessionStorage = {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
    };
    const replaceState = vi.fn();
    const cases: Array<[string, string]> = [
      ["#token=abc", "/?q=1"],
      ["#view=vault&token=abc", "/?q=1#view=vault"],
    ];
    for (const [hash, address] of cases) {
      replaceState.mockClear();
      const win = {
        location: { hash, pathname: "/", search: "?q=1" } as Location,
        history: { replaceState, state: null },
        sessionStorage,
      };
      expect(takeServeToken(win)).toBe("abc");
      expect(replaceState).toHaveBeenCalledWith(null, "", address);
      expect(stored.get(SERVE_TOKEN_KEY)).toBe("abc");
    }
    // The reload: no token in the address any more, the tab's storage has it.
    replaceState.mockClear();
    const reloaded = {
      location: { hash: "", pathname: "/", search: "" } as Location,
      history: { replaceState, state: null },
      sessionStorage,
    };
    expect(takeServeToken(reloaded)).toBe("abc");
    expect(replaceState).not.toHaveBeenCalled();
  });

  it("fails with an Error when there is neither a host nor a token", async () => {
    setTransport(detectTransport({ location: { hash: "" } as Location }));
    await expect(invoke("list_personas")).rejects.toThrow(/IPC bridge unavailable/);
  });
});

describe("assetUrl", () => {
  afterEach(() => setTransport(null));

  const host: NativeIpcHost = { invoke: vi.fn(), listen: vi.fn(() => () => {}) };

  it.each<[string, string, string, string]>([
    ["native, plain path", "native", "/data/images/a.png", "asset://localhost/data/images/a.png"],
    [
      "native, blanks and reserved characters",
      "native",
      "/data/images/my pic #1?.jpg",
      "asset://localhost/data/images/my%20pic%20%231%3F.jpg",
    ],
    [
      "serve host, token in the query",
      "http",
      "/data/thumbnails/b c.jpg",
      "http://127.0.0.1:4000/asset/data/thumbnails/b%20c.jpg?token=t%2Bk",
    ],
  ])("%s", (_name, kind, path, url) => {
    setTransport(
      kind === "native"
        ? createNativeTransport(host)
        : createHttpTransport({ token: "t+k", baseUrl: "http://127.0.0.1:4000" }),
    );
    expect(assetUrl(path)).toBe(url);
  });
});

describe("the host going away under the page", () => {
  afterEach(() => {
    setTransport(null);
  });

  type Handler = (message: MessageEvent) => void;
  function fakeSource() {
    const handlers = new Map<string, Set<Handler>>();
    return {
      handlers,
      addEventListener: vi.fn((type: string, h: Handler) => {
        if (!handlers.has(type)) handlers.set(type, new Set());
        handlers.get(type)!.add(h);
      }),
      removeEventListener: vi.fn((type: string, h: Handler) => handlers.get(type)?.delete(h)),
      close: vi.fn(),
      fire(type: string) {
        handlers.get(type)?.forEach((h) => h(new MessageEvent(type)));
      },
    };
  }
  const refused = () => Promise.reject(new TypeError("Failed to fetch"));

  it("a command the host cannot be reached for says so, and every later one at once", async () => {
    const fetch = vi.fn(refused);
    setTransport(createHttpTransport({ token: "t", fetch }));
    const seen: string[] = [];
    const off = onHostStateChange((state) => seen.push(state));
    await expect(invoke("list_personas")).rejects.toThrow(HOST_GONE_MESSAGE);
    expect(hostState()).toBe("unreachable");
    expect(seen).toEqual(["unreachable"]);
    // The check asked the host's own page, which needs no token.
    expect(fetch).toHaveBeenLastCalledWith("/", { method: "HEAD", cache: "no-store" });
    const calls = fetch.mock.calls.length;
    await expect(invoke("get_app_setting", { key: "x" })).rejects.toThrow(HOST_GONE_MESSAGE);
    expect(fetch.mock.calls.length).toBe(calls);
    off();
  });

  it("a failed request while the host still answers is the request's own failure", async () => {
    const fetch = vi.fn(async (input: RequestInfo | URL) => {
      if (String(input) === "/") return new Response("", { status: 200 });
      throw new TypeError("Failed to fetch");
    });
    setTransport(createHttpTransport({ token: "t", fetch }));
    await expect(invoke("list_personas")).rejects.toThrow("Failed to fetch");
    expect(hostState()).toBe("running");
  });

  it("a broken event stream leads to the check, and a host that is gone is told", async () => {
    const source = fakeSource();
    let up = true;
    const fetch = vi.fn(async () => {
      if (up) return new Response("", { status: 200 });
      throw new TypeError("Failed to fetch");
    });
    const transport = createHttpTransport({ token: "t", fetch, createEventSource: () => source });
    await transport.listen("some-event", () => undefined);
    source.fire("error");
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    await new Promise((settle) => setTimeout(settle, 0));
    expect(transport.hostState?.()).toBe("running");
    up = false;
    source.fire("error");
    await vi.waitFor(() => expect(transport.hostState?.()).toBe("unreachable"));
  });

  it("after the page asks the host to quit, its going away is the stop the user chose", async () => {
    let gone = false;
    const fetch = vi.fn(async (input: RequestInfo | URL) => {
      if (String(input) === "/") {
        if (gone) throw new TypeError("Failed to fetch");
        return new Response("", { status: 200 });
      }
      gone = true;
      return jsonResponse(200, "null");
    });
    setTransport(createHttpTransport({ token: "t", fetch }));
    await invoke("plugin:window|close");
    await vi.waitFor(() => expect(hostState()).toBe("stopped"));
  });

  it("the token is known to the page in a browser tab only", () => {
    setTransport(createHttpTransport({ token: "0123456789abcdef", fetch: vi.fn() }));
    expect(serveToken()).toBe("0123456789abcdef");
    expect(runsInBrowserTab()).toBe(true);
    setTransport(createNativeTransport({ invoke: vi.fn(), listen: vi.fn() }));
    expect(serveToken()).toBeNull();
    expect(runsInBrowserTab()).toBe(false);
  });
});
