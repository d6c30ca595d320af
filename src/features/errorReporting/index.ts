export * from "./errorReporter";
export { redactText, sanitizeMetadata } from "./redact";
export { maskKnownSecrets, maskSecretsInConsole, rememberSecret } from "../../shared/knownSecrets";
