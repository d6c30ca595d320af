// Query and mutation hooks of the library. Views reach the image, mapping and
// prompt-chunk commands only through these, so the keys they cache under and
// the lists each change refreshes stay in one place.

import { useEffect, useMemo } from "react";
import {
  infiniteQueryOptions,
  queryOptions,
  useInfiniteQuery,
  useMutation,
  useQuery,
  useQueryClient,
  type InfiniteData,
  type QueryClient,
} from "@tanstack/react-query";
import {
  ipcCommands,
  type NewPromptChunk,
  type Persona,
  type SourceImage,
  type TagCatalogEntry,
  type VaultCategoryTagPage,
  type VaultSearchInput,
  type VaultSearchPage,
} from "../../../ipc/bindings.generated";
import { unwrapCommandResult, type CommandResult } from "../../../ipc/commandResult";
import {
  libraryKeys,
  MAPPINGS_ROOT,
  normalizeSearchTags,
  PROMPT_CHUNKS_ROOT,
  SOURCE_IMAGES_ROOT,
  type VaultSearchKeyInput,
} from "./queryKeys";

async function run<T>(call: Promise<CommandResult<T>>): Promise<T> {
  return unwrapCommandResult(await call);
}

// --- queries -------------------------------------------------------------------

const personasQuery = () =>
  queryOptions({
    queryKey: libraryKeys.personas(),
    queryFn: () => run(ipcCommands.listPersonas()),
    staleTime: Infinity,
    gcTime: Infinity,
  });

export function usePersonas() {
  return useQuery(personasQuery());
}

export function useSourceImages(personaId: string) {
  return useQuery({
    queryKey: libraryKeys.sourceImages(personaId),
    queryFn: () => run(ipcCommands.listSourceImages(personaId)),
    enabled: personaId !== "",
  });
}

export function useAllVaultImages() {
  return useQuery({
    queryKey: libraryKeys.allVaultImages(),
    queryFn: () => run(ipcCommands.listAllSourceImages()),
  });
}

export function useUnmappedImages() {
  return useQuery({
    queryKey: libraryKeys.unmappedImages(),
    queryFn: () => run(ipcCommands.listUnmappedSourceImages()),
  });
}

export function useSourceImage(id: string) {
  return useQuery({
    queryKey: libraryKeys.sourceImage(id),
    queryFn: () => run(ipcCommands.getSourceImage(id)),
  });
}

export function useImageMappings(sourceImageId: string, enabled: boolean) {
  return useQuery({
    queryKey: libraryKeys.imageMappings(sourceImageId),
    queryFn: () => run(ipcCommands.listPersonaSourceImageMappingsByImage(sourceImageId)),
    enabled,
  });
}

export function useDeleteImpact(sourceImageId: string, enabled: boolean) {
  return useQuery({
    queryKey: libraryKeys.deleteImpact(sourceImageId),
    queryFn: () => run(ipcCommands.getSourceImageDeleteImpact(sourceImageId)),
    enabled,
  });
}

export function usePromptChunks(sourceImageId: string) {
  return useQuery({
    queryKey: libraryKeys.promptChunks(sourceImageId),
    queryFn: () => run(ipcCommands.listPromptChunks(sourceImageId)),
    enabled: sourceImageId !== "",
  });
}

export function usePersonaPromptChunks(personaId: string) {
  return useQuery({
    queryKey: libraryKeys.personaPromptChunks(personaId),
    queryFn: () => run(ipcCommands.listPromptChunksByPersona(personaId)),
    enabled: personaId !== "",
  });
}

export function useAllPromptChunks() {
  return useQuery({
    queryKey: libraryKeys.allPromptChunks(),
    queryFn: () => run(ipcCommands.listAllPromptChunks()),
  });
}

/**
 * The filter panel's counts for a gallery scope: its tags (every chunk's for
 * the vault, the persona's own on a persona page) and its images' subject
 * types; the per-category tag counts only when asked for.
 */
export function useVaultFilterFacets(
  personaId: string | null,
  unmappedOnly: boolean,
  withCategories = false,
  enabled = true,
) {
  return useQuery({ ...vaultFilterFacetsQuery(personaId, unmappedOnly, withCategories), enabled });
}

/** How many entries of the cloud's category view one request asks for. */
export const CATEGORY_TAG_STRETCH = 400;

/**
 * The cloud's category view of a scope, asked for a stretch at a time until
 * `wanted` entries are in (or the view ends): a large library has a hundred
 * thousand of them, of which the cloud shows a few hundred.
 */
export function useVaultCategoryTags(personaId: string | null, wanted: number, enabled: boolean) {
  const query = useInfiniteQuery({
    queryKey: libraryKeys.categoryTags(personaId),
    queryFn: ({ pageParam }) => run(ipcCommands.getVaultCategoryTags(personaId, pageParam, CATEGORY_TAG_STRETCH)),
    initialPageParam: 0,
    getNextPageParam: (last: VaultCategoryTagPage) => last.nextOffset ?? undefined,
    staleTime: Infinity,
    enabled,
  });
  const { data, hasNextPage, isFetchingNextPage, isFetching, fetchNextPage } = query;
  const entries = useMemo<TagCatalogEntry[]>(() => data?.pages.flatMap((page) => page.entries) ?? [], [data]);
  const held = entries.length;
  useEffect(() => {
    if (enabled && hasNextPage && !isFetchingNextPage && !isFetching && held < wanted) void fetchNextPage();
  }, [enabled, hasNextPage, isFetchingNextPage, isFetching, held, wanted, fetchNextPage]);
  return { entries, total: data?.pages[0]?.total ?? 0, isPending: query.isPending };
}

// A view that mounts just after its answer arrived (the vault's first answers
// are asked for as the page starts, before the vault is drawn) does not ask
// for it again.
const JUST_FETCHED_MS = 5_000;
const unlessJustFetched = (query: { state: { dataUpdatedAt: number } }) =>
  Date.now() - query.state.dataUpdatedAt > JUST_FETCHED_MS;

// The tag counts of a scope change only with the library, and every change
// the page makes or learns of (its own writes, a sync, an analysis)
// invalidates them: a page opened again shows them without asking again.
const vaultFilterFacetsQuery = (personaId: string | null, unmappedOnly: boolean, withCategories: boolean) =>
  queryOptions({
    queryKey: libraryKeys.vaultFilterFacets(personaId, unmappedOnly, withCategories),
    queryFn: () => run(ipcCommands.getVaultFilterFacets(personaId, unmappedOnly, withCategories)),
    staleTime: Infinity,
  });

export function useTagCatalog(personaId: string | null) {
  return useQuery({
    queryKey: libraryKeys.tagCatalog(personaId),
    queryFn: () => run(ipcCommands.getTagCatalog(personaId)),
    staleTime: Infinity,
  });
}

export const COOCCURRING_TAG_LIMIT = 8;

export function useCooccurringTags(tagKey: string | null, personaId: string | null) {
  return useQuery({
    queryKey: libraryKeys.cooccurringTags(tagKey, personaId),
    queryFn: () =>
      run(ipcCommands.getCooccurringTags(tagKey ?? "", personaId, COOCCURRING_TAG_LIMIT)),
    enabled: tagKey !== null && tagKey !== "",
  });
}

// --- vault search ----------------------------------------------------------------

export type VaultSearchFilter = VaultSearchKeyInput;

/** The argument of one page request: tags in first-occurrence order, a blank text as null. */
export function vaultSearchArgument(
  input: VaultSearchFilter,
  cursor: string | null,
  pageSize: number,
): VaultSearchInput {
  return {
    personaId: input.personaId,
    unmappedOnly: input.unmappedOnly,
    tags: normalizeSearchTags(input.tags),
    matchMode: input.matchMode,
    query: input.query.trim() === "" ? null : input.query,
    subjectTypes: [...input.subjectTypes],
    cursor,
    limit: pageSize,
  };
}

export const DEFAULT_SEARCH_PAGE_SIZE = 100;
export const GALLERY_PAGE_SIZE = 24;

const vaultSearchQuery = (input: VaultSearchFilter, pageSize: number) =>
  infiniteQueryOptions({
    queryKey: libraryKeys.vaultSearch(input, pageSize),
    queryFn: ({ pageParam }) =>
      run(ipcCommands.searchVaultImagesPaginated(vaultSearchArgument(input, pageParam, pageSize))),
    initialPageParam: null as string | null,
    getNextPageParam: (last: VaultSearchPage) => last.nextCursor ?? undefined,
  });

export function useVaultSearch(input: VaultSearchFilter, pageSize: number = DEFAULT_SEARCH_PAGE_SIZE) {
  const client = useQueryClient();
  const options = vaultSearchQuery(input, pageSize);
  const keyText = JSON.stringify(options.queryKey);
  useEffect(() => {
    const key = JSON.parse(keyText) as readonly unknown[];
    return () => {
      // Once no view shows it any longer (checked after the view that left it
      // has let go), a search keeps only its first page.
      setTimeout(() => keepFirstPageOnly(client, key), 0);
    };
  }, [client, keyText]);
  return useInfiniteQuery({ ...options, refetchOnMount: unlessJustFetched });
}

/**
 * Drops every page but the first of a search no view shows. Coming back to a
 * search (clearing the filters returns to the whole library) then asks for
 * its first page once, as a new search does, rather than for every page
 * scrolled through before; the rest come again as the gallery is scrolled.
 * The answer keeps its age, so a stale one is still asked for again.
 */
function keepFirstPageOnly(client: QueryClient, key: readonly unknown[]): void {
  const query = client.getQueryCache().find({ queryKey: key, exact: true });
  if (!query || query.getObserversCount() > 0) return;
  const data = query.state.data as InfiniteData<VaultSearchPage, string | null> | undefined;
  if (!data || data.pages.length <= 1) return;
  client.setQueryData<InfiniteData<VaultSearchPage, string | null>>(
    key,
    { pages: data.pages.slice(0, 1), pageParams: data.pageParams.slice(0, 1) },
    { updatedAt: query.state.dataUpdatedAt },
  );
}

/** The filter the vault opens with: the whole library, nothing chosen. */
export const OPENING_VAULT_FILTER: VaultSearchFilter = {
  personaId: null,
  unmappedOnly: false,
  tags: [],
  matchMode: "AND",
  query: "",
  subjectTypes: [],
};

/**
 * Asks for what the vault draws first (its first page of cards with their
 * tags and persona links, its tag counts, the personas) as the page starts,
 * so that the answers travel while the script still builds the page instead
 * of after the vault has mounted.
 */
export function prefetchVaultOpening(client: QueryClient): void {
  void client.prefetchInfiniteQuery(vaultSearchQuery(OPENING_VAULT_FILTER, GALLERY_PAGE_SIZE));
  void client.prefetchQuery(vaultFilterFacetsQuery(null, false, false));
  void client.prefetchQuery(personasQuery());
}

export interface FlattenedVaultPages {
  images: SourceImage[];
  tagsByImage: Map<string, string[]>;
  personaIdsByImage: Map<string, string[]>;
}

/**
 * Every page's images in page order, and the tags and linked personas of
 * each (a later page's entry wins: an image seen again after a change on the
 * way is shown as it is now).
 */
export function flattenVaultPages(pages: readonly VaultSearchPage[] | undefined): FlattenedVaultPages {
  const images: SourceImage[] = [];
  const tagsByImage = new Map<string, string[]>();
  const personaIdsByImage = new Map<string, string[]>();
  for (const page of pages ?? []) {
    images.push(...page.items);
    for (const [id, tags] of Object.entries(page.tagsByImageId)) {
      if (tags) tagsByImage.set(id, tags);
    }
    for (const item of page.items) {
      const ids = page.personaIdsByImageId[item.id];
      if (ids) personaIdsByImage.set(item.id, ids);
      else personaIdsByImage.delete(item.id);
    }
  }
  return { images, tagsByImage, personaIdsByImage };
}

export interface VaultGallery {
  items: SourceImage[];
  tagsByImage: Map<string, string[]>;
  /** The ids of the live personas each shown image is linked to, from its own page. */
  personaIdsByImage: Map<string, string[]>;
  totalCount: number;
  hasMore: boolean;
  isLoadingMore: boolean;
  fetchNextPage: () => void;
  isLoading: boolean;
  isError: boolean;
  error: Error | null;
}

export function vaultGalleryState(
  data: InfiniteData<VaultSearchPage> | undefined,
  flags: {
    hasNextPage: boolean;
    isFetchNextPageError: boolean;
    isFetchingNextPage: boolean;
  },
): Pick<VaultGallery, "items" | "tagsByImage" | "personaIdsByImage" | "totalCount" | "hasMore" | "isLoadingMore"> {
  const { images, tagsByImage, personaIdsByImage } = flattenVaultPages(data?.pages);
  return {
    items: images,
    tagsByImage,
    personaIdsByImage,
    totalCount: data?.pages[0]?.totalCount ?? 0,
    // After a failed page fetch the gallery stops asking until a fetch succeeds.
    hasMore: flags.hasNextPage && !flags.isFetchNextPageError,
    isLoadingMore: flags.isFetchingNextPage,
  };
}

export function useVaultGallery(input: VaultSearchFilter): VaultGallery {
  const query = useVaultSearch(input, GALLERY_PAGE_SIZE);
  const state = vaultGalleryState(query.data, query);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = query;
  return {
    ...state,
    fetchNextPage: () => {
      if (!hasNextPage || isFetchingNextPage) return;
      void fetchNextPage();
    },
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
  };
}

// --- derived ---------------------------------------------------------------------

/**
 * For each image, the names of the personas it is linked to, in link order;
 * a persona missing from the list (deleted since the page was read) is left out.
 */
export function linkedPersonaNames(
  personaIdsByImage: ReadonlyMap<string, readonly string[]>,
  personas: readonly Persona[] | undefined,
): Map<string, string[]> {
  const byId = new Map<string, Persona>();
  for (const persona of personas ?? []) byId.set(persona.id, persona);
  const names = new Map<string, string[]>();
  for (const [imageId, personaIds] of personaIdsByImage) {
    const list: string[] = [];
    for (const id of personaIds) {
      const persona = byId.get(id);
      if (persona) list.push(persona.name);
    }
    if (list.length > 0) names.set(imageId, list);
  }
  return names;
}

/**
 * Refreshes every image list and every mapping list, and the tag counts of
 * each scope (a link made or undone, or an image gone, changes a persona's).
 */
export function invalidateLibraryImages(queryClient: QueryClient): Promise<void> {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: [SOURCE_IMAGES_ROOT] }),
    queryClient.invalidateQueries({ queryKey: [MAPPINGS_ROOT] }),
    ...["filter-facets", "category-tags", "tag-catalog", "cooccurring"].map((view) =>
      queryClient.invalidateQueries({ queryKey: [PROMPT_CHUNKS_ROOT, view] }),
    ),
  ]).then(() => undefined);
}

function invalidatePromptChunks(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: [PROMPT_CHUNKS_ROOT] });
}

// --- mutations -------------------------------------------------------------------

export interface ImportSourceImageArgs {
  sourcePath: string;
  importId: string;
}

export function useImportSourceImage(personaId?: string | null) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ sourcePath, importId }: ImportSourceImageArgs) =>
      run(ipcCommands.importSourceImage(sourcePath, personaId ?? null, importId)),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export function useRenameSourceImage() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ id, originalName }: { id: string; originalName: string }) =>
      run(ipcCommands.updateSourceImage(id, originalName, null)),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export function useSetSubjectType() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ id, subjectType }: { id: string; subjectType: string | null }) =>
      run(ipcCommands.updateSourceImageSubjectType(id, subjectType, "manual")),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export interface PersonaImagePair {
  personaId: string;
  sourceImageId: string;
}

export function useAttachPersona() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ personaId, sourceImageId }: PersonaImagePair) =>
      run(ipcCommands.createPersonaSourceImageMapping(personaId, sourceImageId)),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export function useDetachPersona() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ personaId, sourceImageId }: PersonaImagePair) =>
      run(ipcCommands.detachPersonaSourceImageMapping(personaId, sourceImageId)),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export function useDeleteSourceImage() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => run(ipcCommands.deleteSourceImage(id)),
    onSuccess: () => invalidateLibraryImages(queryClient),
  });
}

export function useUpdatePromptChunk() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ id, textEn }: { id: string; textEn: string }) =>
      run(ipcCommands.updatePromptChunk(id, textEn)),
    onSuccess: () => invalidatePromptChunks(queryClient),
  });
}

export function useCreatePromptChunk(sourceImageId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: NewPromptChunk) => run(ipcCommands.createPromptChunk(sourceImageId, input)),
    onSuccess: () => invalidatePromptChunks(queryClient),
  });
}

export function useDeletePromptChunk() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => run(ipcCommands.deletePromptChunk(id)),
    onSuccess: () => invalidatePromptChunks(queryClient),
  });
}
