export * from "./UsageDashboard";
export * from "./useLatestTokenUsageForImage";
export * from "./pricing";
