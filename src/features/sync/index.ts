export * from "./providers";
export * from "./syncRunRegistry";
export * from "./syncActivity";
export * from "./stopSync";
export * from "./SyncAutoResume";
export * from "./AutoSyncScheduler";
export * from "./SyncSettingsPage";
