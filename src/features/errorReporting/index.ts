export * from "./errorReporter";
export { redactText, sanitizeMetadata } from "./redact";
export { collectAppContext } from "./appContext";
