/// <reference types="node" />
// Test support: a OneDrive application folder behind Microsoft Graph, as far
// as the sync engine uses it, on loopback.

import type { OneDriveConfig } from "../config";
import {
  startLoopbackServer,
  type HandlerAnswer,
  type LoopbackServer,
  type RecordedRequest,
} from "../../../../testing/loopbackServer";

interface Item {
  id: string;
  name: string;
  parentId: string;
  folder: boolean;
  bytes: Uint8Array;
  deleted: boolean;
}

export interface FakeGraph {
  server: LoopbackServer;
  config: OneDriveConfig;
  items: Map<string, Item>;
  /** Items the delta feed reports beside the folder's own (e.g. from outside it). */
  extraDelta: unknown[];
  me: Record<string, unknown>;
  quota: Record<string, unknown>;
  deltaPageSize: number;
  failNext(match: (request: RecordedRequest) => boolean, answer: HandlerAnswer): void;
  pathOf(id: string): string;
  close(): Promise<void>;
}

const ROOT = "approot";
const ROOT_PARENT_PATH = "/drive/root:/Apps";
const ROOT_FULL_PATH = `${ROOT_PARENT_PATH}/Corvana`;

export async function startFakeGraph(): Promise<FakeGraph> {
  const items = new Map<string, Item>();
  const failures: Array<{ match: (request: RecordedRequest) => boolean; answer: HandlerAnswer }> = [];
  let counter = 0;
  const fake = {} as FakeGraph;

  const pathOf = (id: string): string => {
    if (id === ROOT) return "";
    const item = items.get(id)!;
    const above = pathOf(item.parentId);
    return above === "" ? item.name : `${above}/${item.name}`;
  };
  const find = (path: string): Item | undefined =>
    [...items.values()].find((item) => !item.deleted && pathOf(item.id) === path);
  const create = (parentId: string, name: string, folder: boolean, bytes = new Uint8Array()): Item => {
    const item = { id: `item-${++counter}`, name, parentId, folder, bytes, deleted: false };
    items.set(item.id, item);
    return item;
  };
  const view = (item: Item) => {
    const parentPath = item.parentId === ROOT ? ROOT_FULL_PATH : `${ROOT_FULL_PATH}/${pathOf(item.parentId)}`;
    return {
      id: item.id,
      name: item.name,
      parentReference: { path: parentPath },
      ...(item.folder ? { folder: {} } : { file: {} }),
      ...(item.deleted ? { deleted: {} } : {}),
    };
  };
  const notFound: HandlerAnswer = { status: 404, json: { error: { code: "itemNotFound" } } };

  const handle = (request: RecordedRequest): HandlerAnswer => {
    const failure = failures.findIndex((entry) => entry.match(request));
    if (failure >= 0) return failures.splice(failure, 1)[0]!.answer;
    if (request.headers.authorization !== "Bearer graph-token") return { status: 401, json: {} };
    const path = request.path.replace(/^\/v1\.0/, "");
    if (path === "/me") return { json: fake.me };
    if (path === "/me/drive") return { json: { quota: fake.quota } };
    if (path === "/me/drive/special/approot" && request.method === "GET") {
      return { json: { id: ROOT, name: "Corvana", parentReference: { path: ROOT_PARENT_PATH } } };
    }
    if (path === "/me/drive/special/approot/children" && request.method === "POST") {
      const body = JSON.parse(request.body) as { name: string };
      if (body.name.includes("/")) return { status: 400, json: { error: { code: "invalidRequest" } } };
      if (find(body.name)) return { status: 409, json: {} };
      return { status: 201, json: view(create(ROOT, body.name, true)) };
    }
    const addressed = /^\/me\/drive\/special\/approot:\/(.+?)(:\/content|:\/children)?$/.exec(path);
    if (addressed) {
      const [, target, action] = addressed;
      if (action === ":/children") {
        const parent = find(target!);
        if (!parent) return notFound;
        const body = JSON.parse(request.body) as { name: string };
        if (body.name.includes("/")) return { status: 400, json: { error: { code: "invalidRequest" } } };
        if (find(`${target}/${body.name}`)) return { status: 409, json: {} };
        return { status: 201, json: view(create(parent.id, body.name, true)) };
      }
      if (action === ":/content") {
        const slash = target!.lastIndexOf("/");
        const parentId = slash < 0 ? ROOT : find(target!.slice(0, slash))?.id;
        if (!parentId) return { status: 409, json: { error: { code: "parentMissing" } } };
        const existing = find(target!);
        const bytes = new Uint8Array(request.bytes);
        if (existing) existing.bytes = bytes;
        const item = existing ?? create(parentId, target!.slice(slash + 1), false, bytes);
        return { status: existing ? 200 : 201, json: view(item) };
      }
      const item = find(target!);
      return item ? { json: view(item) } : notFound;
    }
    const itemRoute = /^\/me\/drive\/items\/([^/]+)(\/content|\/delta)?$/.exec(path);
    if (itemRoute) {
      const [, id, action] = itemRoute;
      if (action === "/delta") {
        if (request.query.get("token") === "latest") {
          return { json: { value: [], "@odata.deltaLink": `${fake.server.origin}/v1.0/me/drive/items/${ROOT}/delta?token=now` } };
        }
        const all = [
          { id: ROOT, name: "Corvana", folder: {}, parentReference: { path: ROOT_PARENT_PATH } },
          ...[...items.values()].map(view),
          ...fake.extraDelta,
        ];
        const page = Number(request.query.get("page") ?? 0);
        const slice = all.slice(page * fake.deltaPageSize, (page + 1) * fake.deltaPageSize);
        const more = (page + 1) * fake.deltaPageSize < all.length;
        const link = `${fake.server.origin}/v1.0/me/drive/items/${ROOT}/delta`;
        return {
          json: more
            ? { value: slice, "@odata.nextLink": `${link}?page=${page + 1}` }
            : { value: slice, "@odata.deltaLink": `${link}?token=after` },
        };
      }
      const item = items.get(id!);
      if (!item || item.deleted) return notFound;
      if (request.method === "DELETE") {
        item.deleted = true;
        return { status: 204 };
      }
      if (action === "/content") return { bytes: item.bytes };
    }
    return { status: 404, json: { error: "no such route" } };
  };

  const server = await startLoopbackServer(handle);
  Object.assign(fake, {
    server,
    config: {
      authorizeEndpoint: `${server.origin}/authorize`,
      tokenEndpoint: `${server.origin}/token`,
      apiBase: `${server.origin}/v1.0`,
      clientId: "graph-client",
      scope: "Files.ReadWrite.AppFolder offline_access",
    },
    items,
    extraDelta: [],
    me: { mail: null, userPrincipalName: "someone@example.org" },
    quota: { total: 0, used: 5, remaining: 95 },
    deltaPageSize: 2,
    failNext(match: (request: RecordedRequest) => boolean, answer: HandlerAnswer) {
      failures.push({ match, answer });
    },
    pathOf,
    close: () => server.close(),
  } satisfies Partial<FakeGraph>);
  return fake;
}
