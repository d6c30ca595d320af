export * from "./errors";
export * from "./ownClient";
export * from "./pkce";
export * from "./session";
