export * from "./errorReporter";
export { redactText, sanitizeMetadata } from "./redact";
