export * from "./envelope";
export * from "./layout";
export * from "./keys";
export * from "./verify";
export * from "./manifest";
export * from "./bundle";
