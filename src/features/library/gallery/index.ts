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
export * from "./cardText";
