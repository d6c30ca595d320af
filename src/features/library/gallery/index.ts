export {
  InspectorProvider,
  useInspector,
  type InspectorState,
  type InspectorTarget,
  type InspectorValue,
} from "./InspectorProvider";
export * from "./layout";
export { JustifiedGallery, type JustifiedGalleryProps } from "./JustifiedGallery";
export { SourceImageCard, type SourceImageCardProps } from "./SourceImageCard";
export { DeleteImageDialog, impactText, type DeleteImageDialogProps } from "./DeleteImageDialog";
export { GallerySkeleton } from "./GallerySkeleton";
export { EmptyVaultState, PictureIcon } from "./EmptyVaultState";
export {
  DENSITIES,
  DensityToggle,
  GALLERY_DENSITY_STORAGE_KEY,
  DETAILED_CHROME_PX,
  cardChromeHeight,
  densityInfo,
  parseDensity,
  useCardViewMode,
  useGalleryDensity,
  type DensityInfo,
  type GalleryDensity,
} from "./density";
export * from "./cardText";
