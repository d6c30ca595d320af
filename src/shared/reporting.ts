// The frame's single way to hand a failure to the error reporter. Keeping the
// call in one place lets the frame stay free of the reporter's details.

export type ReportLevel = "fatal" | "error" | "warn" | "info";

type Capture = (error: unknown, context: Record<string, unknown>, level: ReportLevel) => void;

let capture: Capture | null = null;

export function setReportCapture(next: Capture | null): void {
  capture = next;
}

export function reportError(
  error: unknown,
  context: Record<string, unknown>,
  level: ReportLevel = "error",
): void {
  if (capture === null) return;
  try {
    capture(error, context, level);
  } catch (failure) {
    console.error("error reporter failed", failure);
  }
}
