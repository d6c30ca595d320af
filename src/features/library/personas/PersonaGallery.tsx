import { startTransition, useEffect, useMemo, useState } from "react";
import { userFacingErrorText } from "../../../ipc/errorText";
import { linkedPersonaNames, useAllMappings, usePersonaPromptChunks, usePersonas, useSourceImages, useVaultGallery } from "../data";
import {
  EmptyVaultState,
  GallerySkeleton,
  JustifiedGallery,
  SourceImageCard,
} from "../gallery";
import { cardCaptionHeight, densityTargetRowHeight, useCardViewMode, useGalleryDensity } from "../../settings/appearance";
import { GalleryDensityPicker } from "../../settings/GalleryDensityPicker";
import { PendingImportCard, useCancelPendingImport, usePendingImports } from "../import";
import { FilterPanel, galleryItemAspectRatio, galleryItemKey, hasActiveFilters, resetScrollKeyOf, useFilterState, type GalleryItem } from "../vault";

export interface PersonaGalleryProps {
  personaId: string;
}

const NONE: never[] = [];

/** The images of one persona, with the gallery filters. */
export function PersonaGallery({ personaId }: PersonaGalleryProps) {
  const filters = useFilterState();
  const images = useSourceImages(personaId);
  const chunks = usePersonaPromptChunks(personaId);
  const personas = usePersonas();
  const mappings = useAllMappings();
  const names = useMemo(() => linkedPersonaNames(mappings.data, personas.data), [mappings.data, personas.data]);
  const { pendingImports } = usePendingImports();
  const cancelPending = useCancelPendingImport();
  const [density, setDensity] = useGalleryDensity();
  const cardViewMode = useCardViewMode();
  const chrome = cardCaptionHeight(cardViewMode);
  const rowHeight = densityTargetRowHeight(density);

  // The gallery follows the first paint of the page in a low-priority render.
  const [ready, setReady] = useState(false);
  useEffect(() => startTransition(() => setReady(true)), []);

  const search = useVaultGallery({
    personaId,
    unmappedOnly: false,
    tags: filters.selectedTags,
    matchMode: filters.matchMode,
    query: filters.searchQuery,
    subjectTypes: filters.selectedSubjectTypes,
  });

  const shownPending = useMemo(() => pendingImports.filter((p) => p.personaId === personaId), [pendingImports, personaId]);

  const items = useMemo<GalleryItem[]>(
    () => [
      ...shownPending.map((pending): GalleryItem => ({ kind: "pending", pending })),
      ...search.items.map(
        (image): GalleryItem => ({ kind: "image", image, tags: search.tagsByImage.get(image.id), names: names.get(image.id) }),
      ),
    ],
    [shownPending, search.items, search.tagsByImage, names],
  );

  const active = hasActiveFilters(filters);
  const totalCount = search.isError ? 0 : search.totalCount;
  const showSkeleton = !search.isError && (!ready || (search.isLoading && items.length === 0));
  const galleryEmpty = !showSkeleton && !search.isLoading && totalCount === 0 && shownPending.length === 0;
  const libraryEmpty = galleryEmpty && !active;

  return (
    <div className="persona-gallery">
      <FilterPanel
        chunks={chunks.data ?? NONE}
        images={images.data ?? NONE}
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

      {galleryEmpty && active && <p className="vault-page__empty-line">No images match the current filters.</p>}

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
          resetScrollKey={resetScrollKeyOf(personaId, filters)}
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
    </div>
  );
}
