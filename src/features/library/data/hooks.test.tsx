import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import {
  invalidateLibraryImages,
  usePromptChunks,
  useSourceImages,
  useTagCatalog,
  useVaultFilterFacets,
  useVaultGallery,
} from "./hooks";

function fakeBackend(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `unexpected command ${command}`;
      return answer(args);
    },
    listen: async () => () => undefined,
  });
  return calls;
}

function wrapperWith(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
}

const newClient = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });

afterEach(() => setTransport(null));

describe("library queries", () => {
  it.each<[string, () => { data: unknown }]>([
    ["useSourceImages", () => useSourceImages("")],
    ["usePromptChunks", () => usePromptChunks("")],
  ])("%s with an empty id makes no call and has no data", async (_name, hook) => {
    const calls = fakeBackend({});
    const { result } = renderHook(hook, { wrapper: wrapperWith(newClient()) });
    await act(async () => undefined);
    expect(calls).toEqual([]);
    expect(result.current.data).toBeUndefined();
  });
});

describe("useVaultGallery", () => {
  const item = (id: string) => ({ id, imageLocalPath: `/i/${id}`, thumbnailLocalPath: null });

  it("pages with the previous cursor and stops at a null cursor", async () => {
    const calls = fakeBackend({
      search_vault_images_paginated: (args) => {
        const input = args.input as { cursor: string | null };
        return input.cursor === null
          ? { items: [item("a")], totalCount: 2, nextCursor: "k1", tagsByImageId: { a: ["red"] }, personaIdsByImageId: {} }
          : { items: [item("b")], totalCount: 2, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
      },
    });
    const input = {
      personaId: null,
      unmappedOnly: true,
      tags: ["Red"],
      matchMode: "OR" as const,
      query: "",
      subjectTypes: [],
    };
    const { result } = renderHook(() => useVaultGallery(input), { wrapper: wrapperWith(newClient()) });
    await waitFor(() => expect(result.current.items).toHaveLength(1));
    expect(result.current.hasMore).toBe(true);
    expect(result.current.totalCount).toBe(2);

    act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.items.map((i) => i.id)).toEqual(["a", "b"]));
    expect(result.current.hasMore).toBe(false);

    act(() => result.current.fetchNextPage());
    await act(async () => undefined);
    expect(calls.map((c) => (c.args.input as { cursor: unknown }).cursor)).toEqual([null, "k1"]);
    expect(calls[0]!.args.input).toMatchObject({ tags: ["red"], unmappedOnly: true, matchMode: "OR", limit: 24 });
  });

  it("a failed next page keeps the loaded page and stops asking for more", async () => {
    let failNext = true;
    fakeBackend({
      search_vault_images_paginated: (args) => {
        const input = args.input as { cursor: string | null };
        if (input.cursor !== null && failNext) throw "database error: busy";
        return input.cursor === null
          ? { items: [item("a")], totalCount: 2, nextCursor: "k1", tagsByImageId: {}, personaIdsByImageId: {} }
          : { items: [item("b")], totalCount: 2, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
      },
    });
    const client = newClient();
    const input = { personaId: null, unmappedOnly: false, tags: [], matchMode: "AND" as const, query: "", subjectTypes: [] };
    const { result } = renderHook(() => useVaultGallery(input), { wrapper: wrapperWith(client) });
    await waitFor(() => expect(result.current.hasMore).toBe(true));
    act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.hasMore).toBe(false));
    expect(result.current.items.map((i) => i.id)).toEqual(["a"]);

    failNext = false;
    await act(() => invalidateLibraryImages(client));
    await waitFor(() => expect(result.current.hasMore).toBe(true));
  });
});

describe("coming back to a search", () => {
  const item = (id: string) => ({ id, imageLocalPath: `/i/${id}`, thumbnailLocalPath: null });
  const whole = { personaId: null, unmappedOnly: false, tags: [] as string[], matchMode: "AND" as const, query: "", subjectTypes: [] as string[] };

  // Pages "p0".."p4" of the whole library, one card each; a tag filter
  // answers one page.
  function pagedBackend() {
    return fakeBackend({
      search_vault_images_paginated: (args) => {
        const input = args.input as { cursor: string | null; tags: string[] };
        if (input.tags.length > 0)
          return { items: [item("t")], totalCount: 1, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} };
        const at = input.cursor === null ? 0 : Number(input.cursor.slice(1));
        return {
          items: [item(`p${at}`)],
          totalCount: 5,
          nextCursor: at < 4 ? `p${at + 1}` : null,
          tagsByImageId: {},
          personaIdsByImageId: {},
        };
      },
    });
  }

  it("clearing the filters after scrolling asks for the first page once", async () => {
    const calls = pagedBackend();
    const client = newClient();
    const { result, rerender } = renderHook((input: typeof whole) => useVaultGallery(input), {
      wrapper: wrapperWith(client),
      initialProps: whole,
    });
    await waitFor(() => expect(result.current.items).toHaveLength(1));
    for (let page = 1; page < 4; ++page) {
      act(() => result.current.fetchNextPage());
      await waitFor(() => expect(result.current.items).toHaveLength(page + 1));
    }
    rerender({ ...whole, tags: ["red"] });
    await waitFor(() => expect(result.current.items.map((i) => i.id)).toEqual(["t"]));
    await act(async () => new Promise((done) => setTimeout(done, 5)));
    // Long enough ago that the vault asks again.
    const left = client.getQueryCache().findAll({ queryKey: ["source-images", "search", null, false, []] })[0]!;
    left.setState({ dataUpdatedAt: Date.now() - 60_000 });

    const before = calls.length;
    rerender(whole);
    await waitFor(() => expect(result.current.items.map((i) => i.id)).toEqual(["p0"]));
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(calls.slice(before).map((c) => (c.args.input as { cursor: unknown }).cursor)).toEqual([null]);
    expect(result.current.hasMore).toBe(true);
    // The later pages come again as the gallery scrolls.
    act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.items.map((i) => i.id)).toEqual(["p0", "p1"]));
  });
});

describe("a view opened again", () => {
  it.each<[string, string, () => { data: unknown }]>([
    ["the filter panel's counts", "get_vault_filter_facets", () => useVaultFilterFacets("p1", false)],
    ["the tag catalogue", "get_tag_catalog", () => useTagCatalog("p1")],
  ])("shows %s without asking again until the library changes", async (_name, command, hook) => {
    const calls = fakeBackend({
      get_vault_filter_facets: () => ({ imageCount: 0, subjectTypes: [], tags: [], categoryTags: [] }),
      get_tag_catalog: () => [],
    });
    const client = newClient();
    const first = renderHook(hook, { wrapper: wrapperWith(client) });
    await waitFor(() => expect(first.result.current.data).toBeDefined());
    first.unmount();
    // Long after: the answer is as old as a persona page visited earlier.
    for (const query of client.getQueryCache().getAll()) query.setState({ dataUpdatedAt: Date.now() - 3_600_000 });
    const again = renderHook(hook, { wrapper: wrapperWith(client) });
    expect(again.result.current.data).toBeDefined();
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(calls.filter((c) => c.command === command)).toHaveLength(1);

    // A link made or undone changes a persona's counts.
    await act(() => invalidateLibraryImages(client));
    await waitFor(() => expect(calls.filter((c) => c.command === command)).toHaveLength(2));
  });
});
