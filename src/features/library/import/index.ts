export {
  PendingImportsProvider,
  usePendingImports,
  type PendingImport,
  type PendingImportsValue,
} from "./PendingImportsProvider";
export {
  RecentlyAddedProvider,
  useRecentlyAdded,
  RECENTLY_ADDED_MS,
  type RecentlyAddedValue,
} from "./RecentlyAddedProvider";
export { ImageImportControl, IMPORT_CANCELLED, type ImageImportControlProps } from "./ImageImportControl";
export { PendingImportCard, useCancelPendingImport, type PendingImportCardProps } from "./PendingImportCard";
export { ImportQueue } from "./importQueue";
export * from "./importPaths";
export { listenFileDrop, openFileDialog, type FileDropEvent, type DialogFilter } from "./fileDrop";
