import { startTransition, useEffect, useMemo, useState } from "react";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import {
  linkedPersonaNames,
  useAllMappings,
  useAllPromptChunks,
  useAllVaultImages,
  usePersonas,
  useUnmappedImages,
  useVaultGallery,
} from "../data";
import {
  EmptyVaultState,
  GallerySkeleton,
  JustifiedGallery,
  SourceImageCard,
  aspectRatioOf,
} from "../gallery";
import { cardCaptionHeight, densityTargetRowHeight, useCardViewMode, useGalleryDensity } from "../../settings/appearance";
import { GalleryDensityPicker } from "../../settings/GalleryDensityPicker";
import {
  ImageImportControl,
  PendingImportCard,
  useCancelPendingImport,
  usePendingImports,
  type PendingImport,
} from "../import";
import { useFilterState } from "./FilterProvider";
import { FilterPanel } from "./FilterPanel";
import { hasActiveFilters } from "./filterLogic";
import "./vault.css";

export interface VaultPageProps {
  filter: "all" | "inbox";
}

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
  filter: string,
  state: { selectedSubjectTypes: readonly string[]; matchMode: string; selectedTags: readonly string[]; searchQuery: string },
): string {
  return [
    filter,
    state.selectedSubjectTypes.join(","),
    state.matchMode,
    state.selectedTags.join(","),
    state.searchQuery,
  ].join("|");
}

const NONE: never[] = [];

export function VaultPage({ filter }: VaultPageProps) {
  const filters = useFilterState();
  const inbox = filter === "inbox";
  const allImages = useAllVaultImages();
  const unmapped = useUnmappedImages();
  const scopeImages = (inbox ? unmapped.data : allImages.data) ?? NONE;
  const chunks = useAllPromptChunks();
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
    personaId: null,
    unmappedOnly: inbox,
    tags: filters.selectedTags,
    matchMode: filters.matchMode,
    query: filters.searchQuery,
    subjectTypes: filters.selectedSubjectTypes,
  });

  const shownPending = useMemo(
    () => (inbox ? pendingImports.filter((p) => !p.personaId) : pendingImports),
    [inbox, pendingImports],
  );

  const items = useMemo<GalleryItem[]>(
    () => [
      ...shownPending.map((pending): GalleryItem => ({ kind: "pending", pending })),
      ...search.items.map(
        (image): GalleryItem => ({
          kind: "image",
          image,
          tags: search.tagsByImage.get(image.id),
          names: names.get(image.id),
        }),
      ),
    ],
    [shownPending, search.items, search.tagsByImage, names],
  );

  const active = hasActiveFilters(filters);
  const totalCount = search.isError ? 0 : search.totalCount;
  const showSkeleton = !search.isError && (!ready || (search.isLoading && items.length === 0));
  const galleryEmpty = !showSkeleton && !search.isLoading && totalCount === 0 && shownPending.length === 0;
  const libraryEmpty = galleryEmpty && !active && !inbox;

  return (
    <div className="vault-page">
      <header className="vault-page__header">
        <div>
          <h1 className="vault-page__title">{inbox ? "Inbox" : "Vault"}</h1>
          <p className="vault-page__caption">
            {inbox
              ? "Images not yet attached to any persona."
              : "Every reference image across all personas, independent of any single persona."}
          </p>
        </div>
        <ImageImportControl />
      </header>

      <FilterPanel
        chunks={chunks.data ?? NONE}
        images={scopeImages}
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

      {galleryEmpty && !libraryEmpty && (
        <p className="vault-page__empty-line">
          {active
            ? "No images match the current filters."
            : "Nothing unlinked — every image is attached to at least one persona."}
        </p>
      )}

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
          resetScrollKey={resetScrollKeyOf(filter, filters)}
          hasMore={search.hasMore}
          isLoadingMore={search.isLoadingMore}
          onLoadMore={search.fetchNextPage}
          renderItem={(item) =>
            item.kind === "pending" ? (
              <PendingImportCard pending={item.pending} onCancel={cancelPending} chromeHeightPx={chrome} />
            ) : (
              <SourceImageCard
                image={item.image}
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

export const VaultView = VaultPage;
