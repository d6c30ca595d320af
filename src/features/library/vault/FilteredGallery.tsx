import { startTransition, useEffect, useMemo, useState } from "react";
import type { SourceImage, VaultFilterFacets } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { vaultPartShown } from "../../../shared/vaultOpening";
import { cardCaptionHeight, densityTargetRowHeight, useCardViewMode, useGalleryDensity } from "../../preferences";
import { GalleryDensityPicker } from "../gallery/GalleryDensityPicker";
import { linkedPersonaNames, usePersonas, useVaultFilterFacets, useVaultGallery } from "../data";
import { EmptyVaultState, GallerySkeleton, JustifiedGallery, SourceImageCard, aspectRatioOf } from "../gallery";
import { PendingImportCard, useCancelPendingImport, type PendingImport } from "../import";
import { useFilterState } from "./FilterProvider";
import { FilterPanel } from "./FilterPanel";
import { hasActiveFilters } from "./filterLogic";
import "./vault.css";

export type GalleryItem =
  | { kind: "pending"; pending: PendingImport }
  | { kind: "image"; image: SourceImage; tags: string[] | undefined; names: string[] | undefined };

export function galleryItemKey(item: GalleryItem): string {
  return item.kind === "pending" ? `pending-${item.pending.id}` : item.image.id;
}

export function galleryItemAspectRatio(item: GalleryItem): number {
  return item.kind === "pending" ? 1 : aspectRatioOf(item.image.width, item.image.height);
}

/** Scrolls a new search back to the top. */
export function resetScrollKeyOf(
  scope: string,
  state: { selectedSubjectTypes: readonly string[]; matchMode: string; selectedTags: readonly string[]; searchQuery: string },
): string {
  return [
    scope,
    state.selectedSubjectTypes.join(","),
    state.matchMode,
    state.selectedTags.join(","),
    state.searchQuery,
  ].join("|");
}

const NO_FACETS: VaultFilterFacets = { imageCount: 0, subjectTypes: [], tags: [], categoryTags: [] };

export interface FilteredGalleryProps {
  /** The persona whose images are shown; null for the whole vault. */
  personaId: string | null;
  unmappedOnly: boolean;
  /** The placeholders of imports still running that belong in this view. */
  pendingImports: readonly PendingImport[];
  /** Whether an empty, unfiltered gallery means the library itself is empty. */
  libraryEmptyApplies: boolean;
  /** The line for an empty gallery without filters, where the library-empty state does not apply. */
  unfilteredEmptyLine?: string;
  /** Leads the key that sends the gallery back to the top. */
  resetScrollScope: string;
}

/**
 * The filter panel and the image gallery under it, shared by the vault and a
 * persona's page: the search follows the filter state, and the page shows the
 * skeleton, the library-empty state or the justified gallery.
 */
export function FilteredGallery({
  personaId,
  unmappedOnly,
  pendingImports,
  libraryEmptyApplies,
  unfilteredEmptyLine,
  resetScrollScope,
}: FilteredGalleryProps) {
  const filters = useFilterState();
  const personas = usePersonas();
  const cancelPending = useCancelPendingImport();
  const [density, setDensity] = useGalleryDensity();
  const cardViewMode = useCardViewMode();
  const chrome = cardCaptionHeight(cardViewMode);
  const rowHeight = densityTargetRowHeight(density);

  // A failed count leaves the panel as if the scope were empty.
  const facetsQuery = useVaultFilterFacets(personaId, unmappedOnly);
  const facets = facetsQuery.data ?? (facetsQuery.isError ? NO_FACETS : undefined);

  const search = useVaultGallery({
    personaId,
    unmappedOnly,
    tags: filters.selectedTags,
    matchMode: filters.matchMode,
    query: filters.searchQuery,
    subjectTypes: filters.selectedSubjectTypes,
  });
  // Each page brings its images' persona links; the personas give their names.
  const names = useMemo(
    () => linkedPersonaNames(search.personaIdsByImage, personas.data),
    [search.personaIdsByImage, personas.data],
  );

  // The gallery follows the first paint of the page in a low-priority render,
  // unless its cards are already at hand (the vault's first page is asked for
  // as the app starts): then they are drawn with the page.
  const [ready, setReady] = useState(() => !search.isLoading);
  useEffect(() => startTransition(() => setReady(true)), []);

  const items = useMemo<GalleryItem[]>(
    () => [
      ...pendingImports.map((pending): GalleryItem => ({ kind: "pending", pending })),
      ...search.items.map(
        (image): GalleryItem => ({
          kind: "image",
          image,
          tags: search.tagsByImage.get(image.id),
          names: names.get(image.id),
        }),
      ),
    ],
    [pendingImports, search.items, search.tagsByImage, names],
  );

  const active = hasActiveFilters(filters);
  const totalCount = search.isError ? 0 : search.totalCount;
  const showSkeleton = !search.isError && (!ready || (search.isLoading && items.length === 0));
  const galleryEmpty = !showSkeleton && !search.isLoading && totalCount === 0 && pendingImports.length === 0;
  const libraryEmpty = galleryEmpty && !active && libraryEmptyApplies;
  const emptyLine = active ? "No images match the current filters." : unfilteredEmptyLine;

  // The first page of cards (or what stands for it) is drawn: start-up work that waited may go.
  const cardsShown = !showSkeleton && !search.isLoading;
  useEffect(() => {
    if (cardsShown) vaultPartShown("cards");
  }, [cardsShown]);

  return (
    <>
      <FilterPanel
        personaId={personaId}
        facets={facets}
        selectedTags={filters.selectedTags}
        matchMode={filters.matchMode}
        searchQuery={filters.searchQuery}
        selectedSubjectTypes={filters.selectedSubjectTypes}
        onToggleTag={filters.toggleTag}
        onSetMatchMode={filters.setMatchMode}
        onSetSearchQuery={filters.setSearchQuery}
        onSetSubjectTypeFilter={filters.setSubjectTypeFilter}
        onClearAll={filters.clearAll}
      />

      {search.isError && (
        <p role="alert" className="vault-page__error">
          {userFacingErrorText(search.error)}
        </p>
      )}

      {galleryEmpty && !libraryEmpty && emptyLine && <p className="vault-page__empty-line">{emptyLine}</p>}

      {!libraryEmpty && (
        <div className="vault-page__density">
          <GalleryDensityPicker density={density} onChange={setDensity} />
        </div>
      )}

      {libraryEmpty ? (
        <EmptyVaultState />
      ) : showSkeleton ? (
        <GallerySkeleton rowHeightPx={rowHeight} chromeHeightPx={chrome} />
      ) : (
        <JustifiedGallery
          items={items}
          getKey={galleryItemKey}
          getAspectRatio={galleryItemAspectRatio}
          cardChromeHeightPx={chrome}
          targetRowHeightPx={rowHeight}
          resetScrollKey={resetScrollKeyOf(resetScrollScope, filters)}
          hasMore={search.hasMore}
          isLoadingMore={search.isLoadingMore}
          onLoadMore={search.fetchNextPage}
          renderItem={(item) =>
            item.kind === "pending" ? (
              <PendingImportCard pending={item.pending} onCancel={cancelPending} chromeHeightPx={chrome} />
            ) : (
              <SourceImageCard
                image={item.image}
                contextPersonaId={personaId}
                tags={item.tags}
                linkedPersonaNames={item.names}
                cardViewMode={cardViewMode}
              />
            )
          }
        />
      )}
    </>
  );
}
