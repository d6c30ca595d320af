export { FilterProvider, useFilterState, toggleTagIn, type FilterState, type MatchMode } from "./FilterProvider";
export {
  VaultPage,
  VaultView,
  galleryItemKey,
  galleryItemAspectRatio,
  resetScrollKeyOf,
  type GalleryItem,
  type VaultPageProps,
} from "./VaultPage";
export { FilterPanel, type FilterPanelProps } from "./FilterPanel";
export { FilterConsole, type FilterConsoleProps } from "./FilterConsole";
export { SubjectTypeBar, type SubjectTypeBarProps } from "./SubjectTypeBar";
export { TagCloud, TagCloudSkeleton, type TagCloudProps } from "./TagCloud";
export * from "./filterLogic";
