// The answer of a server probe: what the connection-test button shows.

export type ConnectionErrorKind =
  | "network"
  | "auth"
  | "notFound"
  | "modelRetired"
  | "overloaded"
  | "allModelsBusy"
  | "rateLimited"
  | "dailyQuota"
  | "noQuota"
  | "other";

export type ConnectionTestResult =
  | "noBaseUrl"
  | { status: "ok"; missingModel?: string }
  | { status: "error"; kind: ConnectionErrorKind; detail: string };
