export type ReportLevel = "error" | "warn" | "info";
export type ReportContext = Record<string, unknown>;

export const errorReporter = {
  init(): void {},
  setEnabled(_enabled: boolean): void {},
  setContext(_context: ReportContext): void {},
  setContextCollector(_collector: (() => unknown) | null): void {},
  captureException(_error: unknown, _context?: ReportContext, _level: ReportLevel = "error"): void {},
  async sendUserReport(_text: string): Promise<boolean> {
    return false;
  },
};

export function captureException(error: unknown, context?: ReportContext, level?: ReportLevel): void {
  errorReporter.captureException(error, context, level);
}
