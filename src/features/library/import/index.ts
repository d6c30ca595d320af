export {
  PendingImportsProvider,
  usePendingImports,
  type PendingImport,
  type PendingImportsValue,
} from "./PendingImportsProvider";
export { RecentlyAddedProvider, useRecentlyAdded, type RecentlyAddedValue } from "./RecentlyAddedProvider";
