import { useCallback } from "react";
import { useI18n } from "../../../shared/i18n";
import { useToast } from "../../../shared/ui";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { placeholderName } from "./importPaths";
import { usePendingImports, type PendingImport } from "./PendingImportsProvider";
import "./import.css";

/**
 * The cancel action the pages hand to the placeholders: the placeholder goes
 * at once, and the back end is told so the queued call fails when its turn comes.
 */
export function useCancelPendingImport(): (pending: PendingImport) => void {
  const { removePendingImport } = usePendingImports();
  const { showToast } = useToast();
  const { t } = useI18n();
  return useCallback(
    (pending: PendingImport) => {
      removePendingImport(pending.id);
      showToast(t.imageToasts.importCancelled, "info");
      ipcCommands
        .cancelPendingImport(pending.id)
        .then(unwrapCommandResult)
        .catch((error: unknown) => {
          console.warn("Failed to notify the backend of an import cancellation:", error);
        });
    },
    [removePendingImport, showToast, t],
  );
}

export interface PendingImportCardProps {
  pending: PendingImport;
  onCancel: (pending: PendingImport) => void;
  chromeHeightPx?: number;
}

export function PendingImportCard({ pending, onCancel, chromeHeightPx = 32 }: PendingImportCardProps) {
  return (
    <div className="pending-import">
      <div className="pending-import__box">
        <span className="pending-import__spinner" aria-hidden="true" />
        <span className="pending-import__name" title={pending.path}>
          {placeholderName(pending.path)}
        </span>
        <button
          type="button"
          className="pending-import__cancel"
          aria-label="Cancel import"
          title="Cancel import"
          onClick={() => onCancel(pending)}
        >
          ✕
        </button>
      </div>
      <div style={{ height: chromeHeightPx }} />
    </div>
  );
}
