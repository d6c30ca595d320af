export * from "./errorReporter";
