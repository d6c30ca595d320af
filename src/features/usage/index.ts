export * from "./UsageDashboard";
export * from "./useLatestTokenUsageForImage";
