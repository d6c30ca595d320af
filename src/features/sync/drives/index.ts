export * from "./types";
export * from "./httpError";
export * from "./config";
export * from "./googleDrive";
export * from "./oneDrive";
export * from "./registry";
