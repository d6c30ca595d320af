// Fallible commands never reject their member's promise with a back-end
// failure: the answer is a CommandResult, and callers unwrap it where they
// want an exception.

import { reportIpcError } from "./errorReporting";
import { noteSecureStorageLocked } from "./secureStorageUnlockState";

export type CommandResult<T, E = string> =
  | { status: "ok"; data: T }
  | { status: "error"; error: E };

/**
 * Back-end failures that point at a fault rather than at the user's input;
 * only these are sent to error reporting. Anchored and case-sensitive: a kind
 * named later in a text does not count.
 */
export const backendErrorKindPattern =
  /^(database error|database pool error|migration error|io error|secure storage error|background task error):/;

/** The kind of a back-end error text (without its colon), or null. */
export function backendErrorKind(text: string): string | null {
  const match = backendErrorKindPattern.exec(text);
  return match ? match[1]! : null;
}

/**
 * Turns a command's promise into a result. A rejection with an Error object
 * is a failure of the page or the bridge, not an answer of the back end, so
 * it stays a rejection.
 */
export async function toCommandResult<T, E = string>(
  promise: Promise<T>,
): Promise<CommandResult<T, E>> {
  try {
    return { status: "ok", data: await promise };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as E };
  }
}

/** The result's data, or throws an Error carrying the failure's text. */
export function unwrapCommandResult<T, E = string>(result: CommandResult<T, E>): T {
  if (result.status === "ok") return result.data;
  const text = typeof result.error === "string" ? result.error : String(result.error);
  const error = new Error(text);
  noteSecureStorageLocked(text);
  const kind = backendErrorKind(text);
  if (kind !== null) reportIpcError(error, { source: "ipc", backendErrorKind: kind });
  throw error;
}

/** Name the settings layer uses for the same step. */
export const unwrapResult = unwrapCommandResult;
