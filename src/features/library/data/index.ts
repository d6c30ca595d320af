export * from "./queryKeys";
export * from "./hooks";
export * from "./thumbnails";
