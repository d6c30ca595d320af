export { useDataExport, buildTemplatesFile, buildTagInsightsFile } from "./useDataExport";
export { buildTagInsightsCsv, escapeCsvCell, TAG_INSIGHTS_CSV_HEADER } from "./csv";
export { exportFileName, localDateStamp, type ExportName } from "./fileName";
export * from "./templatesExport";
