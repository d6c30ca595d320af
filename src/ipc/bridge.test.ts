import { afterEach, describe, expect, it, vi } from "vitest";
import {
  assetUrl,
  createHttpTransport,
  createNativeTransport,
  detectTransport,
  encodeArgs,
  invoke,
  readTokenFromFragment,
  setTransport,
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
