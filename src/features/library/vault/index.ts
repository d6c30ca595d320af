export { FilterProvider, useFilterState, toggleTagIn, type FilterState, type MatchMode } from "./FilterProvider";
export { VaultPage, VaultView, type VaultPageProps } from "./VaultPage";
export {
  FilteredGallery,
  galleryItemKey,
  galleryItemAspectRatio,
  resetScrollKeyOf,
  type FilteredGalleryProps,
  type GalleryItem,
} from "./FilteredGallery";
export { FilterPanel, type FilterPanelProps } from "./FilterPanel";
export { FilterConsole, type FilterConsoleProps } from "./FilterConsole";
export { SubjectTypeBar, type SubjectTypeBarProps } from "./SubjectTypeBar";
export { TagCloud, TagCloudSkeleton, type TagCloudProps } from "./TagCloud";
export * from "./filterLogic";
