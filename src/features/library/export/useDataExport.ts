import { useCallback, useRef, useState } from "react";

import { ipcCommands, type ExportFileKind } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { interpolate, useI18n } from "../../../shared/i18n";
import { useToast } from "../../../shared/ui";
import { categoryLabel } from "../../analysis";
import { buildTagInsightsCsv } from "./csv";
import { exportFileName } from "./fileName";
import { buildTemplatesExport, serializeTemplatesExport } from "./templatesExport";

interface BuiltFile {
  kind: ExportFileKind;
  suggestedName: string;
  contents: string;
}

/** The file of a templates export, or null when there is no template to write. */
export async function buildTemplatesFile(templateId?: string | null): Promise<BuiltFile | null> {
  const [templates, folders, personas] = await Promise.all([
    ipcCommands.listPromptTemplates().then(unwrapCommandResult),
    ipcCommands.listTemplateFolders().then(unwrapCommandResult),
    ipcCommands.listPersonas().then(unwrapCommandResult),
  ]);
  const moment = new Date();
  const file = buildTemplatesExport(templates, folders, personas, moment, templateId);
  if (file === null) return null;
  return {
    kind: "json",
    suggestedName: exportFileName("templates", "json", moment),
    contents: serializeTemplatesExport(file),
  };
}

/** The file of a tag insights export, or null when the scope has no tag. */
export async function buildTagInsightsFile(personaId: string | null): Promise<BuiltFile | null> {
  const rows = unwrapCommandResult(await ipcCommands.getTagInsightsExport(personaId));
  const contents = buildTagInsightsCsv(rows, (category) => categoryLabel(category).english);
  if (contents === "") return null;
  return {
    kind: "csv",
    suggestedName: exportFileName("tag-insights", "csv", new Date()),
    contents,
  };
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * Export runs for one button. Each caller gets its own busy flag, so two
 * different export buttons can run at once while one button cannot start a
 * second run of its own.
 */
export function useDataExport() {
  const { t } = useI18n();
  const { showToast } = useToast();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const run = useCallback(
    async (build: () => Promise<BuiltFile | null>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      try {
        const file = await build();
        if (file === null) {
          showToast(t.dataExport.nothingToExport, "info");
          return;
        }
        const path = unwrapCommandResult(
          await ipcCommands.saveExportFile(file.kind, file.suggestedName, file.contents),
        );
        // Null means the user closed the dialog: nothing to say. The path is
        // the one written, which may carry a number the dialog did not show.
        if (path !== null) {
          showToast(`${t.dataExport.saved} ${interpolate(t.dataExport.savedWhere, { path })}`, "success");
        }
      } catch (error) {
        // The back end's own text names what was wrong with the chosen path,
        // so it is shown as it stands.
        showToast(interpolate(t.dataExport.failed, { error: failureText(error) }), "error");
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [showToast, t],
  );

  const exportTemplates = useCallback(
    (templateId?: string | null) => run(() => buildTemplatesFile(templateId)),
    [run],
  );
  const exportTagInsights = useCallback(
    (personaId: string | null) => run(() => buildTagInsightsFile(personaId)),
    [run],
  );

  return { exportTemplates, exportTagInsights, busy };
}
