export { FilterProvider, useFilterState, toggleTagIn, type FilterState, type MatchMode } from "./FilterProvider";
export { VaultPage, VaultView, type VaultPageProps } from "./VaultPage";
