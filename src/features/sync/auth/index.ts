export * from "./errors";
export * from "./pkce";
export * from "./session";
