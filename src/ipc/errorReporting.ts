// Unwrapped back-end failures of an internal kind are handed to the error
// reporter. The reporter lives with the rest of error reporting and plugs
// itself in here at start-up, so the IPC layer does not depend on it.

export interface IpcErrorContext {
  source: "ipc";
  backendErrorKind: string;
}

export type IpcErrorReporter = (error: Error, context: IpcErrorContext) => void;

let reporter: IpcErrorReporter | null = null;

/** Installs the reporter (pass null to remove it). */
export function setIpcErrorReporter(next: IpcErrorReporter | null): void {
  reporter = next;
}

export function reportIpcError(error: Error, context: IpcErrorContext): void {
  if (reporter === null) return;
  try {
    reporter(error, context);
  } catch (reportFailure) {
    // A broken reporter must not replace the command's own error.
    console.error("error reporter failed", reportFailure);
  }
}
