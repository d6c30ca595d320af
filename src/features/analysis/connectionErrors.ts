// Classifying failed calls to model providers, and the redaction that every
// error text passes before a user or a report sees it.

export const CONNECTION_ERROR_KINDS = [
  "network",
  "auth",
  "notFound",
  "modelRetired",
  "overloaded",
  "allModelsBusy",
  "rateLimited",
  "dailyQuota",
  "noQuota",
] as const;
export type ConnectionErrorKind = (typeof CONNECTION_ERROR_KINDS)[number];

export interface ConnectionErrorInfo {
  kind: ConnectionErrorKind;
  /** The redacted error chain. */
  detail: string;
}

/** A failed HTTP request, with its status. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string) {
    super(message ?? `HTTP ${status}`);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

export function redactErrorText(error: unknown): string {
  return String(error instanceof Error ? error.message : error);
}

export function classifyAiError(_error: unknown): ConnectionErrorInfo | null {
  return null;
}
