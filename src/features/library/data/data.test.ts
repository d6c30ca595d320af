import { afterEach, describe, expect, it, vi } from "vitest";
import type { Persona, SourceImage, VaultSearchPage } from "../../../ipc/bindings.generated";
import { setTransport, type IpcEventHandler, type IpcTransport } from "../../../ipc/bridge";
import { flattenVaultPages, linkedPersonaNames, vaultGalleryState, vaultSearchArgument } from "./hooks";
import { libraryKeys, normalizeSearchTags, type VaultSearchKeyInput } from "./queryKeys";
import {
  clearThumbnailFailures,
  isThumbnailFailed,
  listenThumbnailReady,
  markThumbnailFailed,
  watchThumbnailFailure,
  watchedThumbnailCount,
} from "./thumbnails";

const baseSearch: VaultSearchKeyInput = {
  personaId: null,
  unmappedOnly: false,
  tags: [],
  matchMode: "AND",
  query: "",
  subjectTypes: [],
};

function image(id: string): SourceImage {
  return {
    id,
    imageLocalPath: `/data/images/${id}.png`,
    thumbnailLocalPath: null,
    width: 10,
    height: 10,
    fileSizeBytes: 100,
    originalName: `${id}.png`,
    metadata: null,
    subjectType: null,
    subjectTypeSource: null,
    createdAt: "2026-01-01 00:00:00",
    localUpdatedAt: "2026-01-01 00:00:00",
    isDeleted: false,
    isDemo: false,
  } as SourceImage;
}

function page(
  ids: string[],
  tags: Record<string, string[]>,
  nextCursor: string | null,
  personaIds: Record<string, string[]> = {},
): VaultSearchPage {
  return { items: ids.map(image), totalCount: 7, nextCursor, tagsByImageId: tags, personaIdsByImageId: personaIds };
}

describe("vault search keys and arguments", () => {
  it("normalises tags: trimmed, lower-cased, blanks and repeats dropped, first order kept", () => {
    expect(normalizeSearchTags(["Cat", " cat ", "  ", "Dog", "CAT"])).toEqual(["cat", "dog"]);
  });

  it.each<[string, Partial<VaultSearchKeyInput>, Partial<VaultSearchKeyInput>, boolean]>([
    ["tag order and case", { tags: ["dog", "cat"] }, { tags: ["CAT", "Dog"] }, true],
    ["subject type order", { subjectTypes: ["B", "A"] }, { subjectTypes: ["A", "B"] }, true],
    ["blank text versus empty text", { query: "   " }, { query: "" }, false],
    ["trailing blank in the text", { query: "cat " }, { query: "cat" }, false],
    ["match mode", { matchMode: "OR" }, { matchMode: "AND" }, false],
  ])("%s: shared entry is %s", (_name, a, b, same) => {
    const keyA = JSON.stringify(libraryKeys.vaultSearch({ ...baseSearch, ...a }, 24));
    const keyB = JSON.stringify(libraryKeys.vaultSearch({ ...baseSearch, ...b }, 24));
    expect(keyA === keyB).toBe(same);
  });

  it("sends tags unsorted, subject types as passed and a blank text as null", () => {
    const input = { ...baseSearch, tags: ["Zebra", "cat", "ZEBRA"], subjectTypes: ["Z", "A"], query: "   " };
    expect(vaultSearchArgument(input, "c1", 24)).toEqual({
      personaId: null,
      unmappedOnly: false,
      tags: ["zebra", "cat"],
      matchMode: "AND",
      query: null,
      subjectTypes: ["Z", "A"],
      cursor: "c1",
      limit: 24,
    });
    expect(vaultSearchArgument({ ...baseSearch, query: " red " }, null, 24).query).toBe(" red ");
  });
});

describe("flattenVaultPages and the gallery state", () => {
  it("joins pages in order and lets a later page's tags win", () => {
    const pages = [page(["a", "b"], { a: ["x"], b: ["y"] }, "c1"), page(["c"], { b: ["z"], c: ["w"] }, null)];
    const { images, tagsByImage } = flattenVaultPages(pages);
    expect(images.map((i) => i.id)).toEqual(["a", "b", "c"]);
    expect(Object.fromEntries(tagsByImage)).toEqual({ a: ["x"], b: ["z"], c: ["w"] });
    expect(flattenVaultPages(undefined).images).toEqual([]);
  });

  it("takes each image's persona links from the latest page that holds it", () => {
    // "b" comes again on the second page (linked to p1 meanwhile), "a" again unlinked.
    const pages = [
      page(["a", "b"], {}, "c1", { a: ["p1", "p2"] }),
      page(["b", "a", "c"], {}, null, { b: ["p1"], c: ["p3"] }),
    ];
    expect(Object.fromEntries(flattenVaultPages(pages).personaIdsByImage)).toEqual({ b: ["p1"], c: ["p3"] });
    expect(flattenVaultPages(undefined).personaIdsByImage.size).toBe(0);
  });

  it.each([
    ["next page exists", true, false, true],
    ["last page reached", false, false, false],
    ["the last next-page fetch failed", true, true, false],
  ])("%s: hasMore is %s", (_name, hasNextPage, isFetchNextPageError, hasMore) => {
    const state = vaultGalleryState(
      { pages: [page(["a"], {}, hasNextPage ? "c" : null)], pageParams: [null] },
      { hasNextPage, isFetchNextPageError, isFetchingNextPage: false },
    );
    expect(state.hasMore).toBe(hasMore);
    expect(state.totalCount).toBe(7);
  });

  it("counts 0 before any page", () => {
    expect(
      vaultGalleryState(undefined, { hasNextPage: false, isFetchNextPageError: false, isFetchingNextPage: false })
        .totalCount,
    ).toBe(0);
  });
});

describe("linkedPersonaNames", () => {
  const persona = (id: string, name: string) => ({ id, name }) as Persona;

  it.each<[string, Record<string, string[]>, Persona[] | undefined, Record<string, string[]>]>([
    ["names in link order", { i1: ["p2", "p1"] }, [persona("p1", "Ann"), persona("p2", "Bo")], { i1: ["Bo", "Ann"] }],
    ["a persona that is gone is left out", { i1: ["gone", "p1"], i2: ["gone"] }, [persona("p1", "Ann")], { i1: ["Ann"] }],
    ["a renamed persona shows its new name", { i1: ["p1"] }, [persona("p1", "Anna")], { i1: ["Anna"] }],
    ["no names before the personas are in", { i1: ["p1"] }, undefined, {}],
  ])("%s", (_name, links, personas, expected) => {
    const names = linkedPersonaNames(new Map(Object.entries(links)), personas);
    expect(Object.fromEntries(names)).toEqual(expected);
  });
});

describe("listenThumbnailReady", () => {
  afterEach(() => setTransport(null));

  function fakeTransport(failOn?: string) {
    const handlers = new Map<string, IpcEventHandler>();
    const removed: string[] = [];
    const transport: IpcTransport = {
      invoke: async () => null,
      listen: async (event, handler) => {
        if (event === failOn) throw "listen refused";
        handlers.set(event, handler);
        return () => {
          removed.push(event);
          handlers.delete(event);
        };
      },
    };
    return { transport, handlers, removed };
  }

  it("reports one id for the single event and the list for the batch event", async () => {
    const fake = fakeTransport();
    setTransport(fake.transport);
    const seen: string[][] = [];
    const remove = await listenThumbnailReady((ids) => seen.push(ids));
    fake.handlers.get("source-image-thumbnail-ready")!({
      event: "source-image-thumbnail-ready",
      payload: { sourceImageId: "a" },
    });
    fake.handlers.get("source-image-thumbnails-ready")!({
      event: "source-image-thumbnails-ready",
      payload: { sourceImageIds: ["b", "c"] },
    });
    expect(seen).toEqual([["a"], ["b", "c"]]);
    remove();
    expect(fake.removed).toEqual(["source-image-thumbnail-ready", "source-image-thumbnails-ready"]);
  });

  it("removes the first listener when the second cannot be registered", async () => {
    const fake = fakeTransport("source-image-thumbnails-ready");
    setTransport(fake.transport);
    await expect(listenThumbnailReady(() => undefined)).rejects.toBe("listen refused");
    expect(fake.removed).toEqual(["source-image-thumbnail-ready"]);
  });
});

describe("failed-thumbnail set", () => {
  it("notifies only watchers of ids that change and drops empty watcher sets", () => {
    const watchers = { a: vi.fn(), b: vi.fn(), c: vi.fn() };
    const stops = Object.entries(watchers).map(([id, fn]) => watchThumbnailFailure(`t-${id}`, fn));

    markThumbnailFailed("t-a");
    markThumbnailFailed("t-a");
    markThumbnailFailed("t-b");
    expect(watchers.a).toHaveBeenCalledTimes(1);

    clearThumbnailFailures(["t-a", "t-b", "t-c"]);
    expect(watchers.a).toHaveBeenCalledTimes(2);
    expect(watchers.b).toHaveBeenCalledTimes(2);
    expect(watchers.c).not.toHaveBeenCalled();
    expect(isThumbnailFailed("t-a")).toBe(false);

    const before = watchedThumbnailCount();
    stops.forEach((stop) => stop());
    expect(watchedThumbnailCount()).toBe(before - 3);
  });
});
