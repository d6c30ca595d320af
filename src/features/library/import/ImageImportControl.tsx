import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../../shared/i18n";
import { listenSafely } from "../../../shared/listenSafely";
import { useAppNavigation } from "../../../shared/navigation";
import { Icon, Modal, useToast } from "../../../shared/ui";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { checkVisionSetup, normalizeVisionProvider, useDecomposeQueue, type VisionSetupProblem } from "../../analysis";
import { useAppSetting } from "../../preferences";
import { AI_PROVIDERS_TARGET } from "../../preferences";
import { useImportSourceImage } from "../data";
import { listenFileDrop, openFileDialog } from "./fileDrop";
import { ImportQueue } from "./importQueue";
import { ACCEPTED_IMAGE_EXTENSIONS, isAcceptedImagePath, unsupportedFormatMessage } from "./importPaths";
import { usePendingImports } from "./PendingImportsProvider";
import { useRecentlyAdded } from "./RecentlyAddedProvider";
import "./import.css";

export const IMPORT_CANCELLED = "import cancelled";

export interface ImageImportControlProps {
  /** Imports started here are linked to this persona. */
  personaId?: string;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function UploadIcon() {
  return (
    <Icon size={32}>
      <path d="M12 16V4M7 9l5-5 5 5" />
      <path d="M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3" />
    </Icon>
  );
}

function PlusIcon() {
  return (
    <Icon size={14} strokeWidth={2}>
      <path d="M12 5v14M5 12h14" />
    </Icon>
  );
}

export function ImageImportControl({ personaId }: ImageImportControlProps) {
  const { t } = useI18n();
  const { showToast } = useToast();
  const { goToSettings } = useAppNavigation();
  const { addPendingImport, removePendingImport } = usePendingImports();
  const { markRecentlyAdded } = useRecentlyAdded();
  const { enqueueDecompose } = useDecomposeQueue();
  const importImage = useImportSourceImage(personaId ?? null);
  const autoDecompose = useAppSetting("auto_decompose");
  const visionProvider = useAppSetting("vision_provider");

  const [dragOver, setDragOver] = useState(false);
  const [lastError, setLastError] = useState<string | null>(null);
  const [setupProblem, setSetupProblem] = useState<VisionSetupProblem | null>(null);

  const queueRef = useRef<ImportQueue | null>(null);
  queueRef.current ??= new ImportQueue((error) => console.error("Image import queue error:", error));

  // Queued tasks run later; they read the latest settings, texts and callbacks.
  const latest = useRef({ autoDecompose: autoDecompose.data, visionProvider: visionProvider.data, enqueueDecompose, t });
  latest.current = { autoDecompose: autoDecompose.data, visionProvider: visionProvider.data, enqueueDecompose, t };

  const startAnalysis = useCallback(async (image: SourceImage) => {
    const settings = latest.current;
    // Not read yet counts as on: only an explicit "false" switches it off.
    if (settings.autoDecompose === "false") return;
    const provider = normalizeVisionProvider(settings.visionProvider);
    const problem = await checkVisionSetup(provider, settings.t);
    if (problem) {
      setSetupProblem(problem);
      return;
    }
    void settings.enqueueDecompose(image.id, image.imageLocalPath, provider);
  }, []);

  const mutateRef = useRef(importImage.mutateAsync);
  mutateRef.current = importImage.mutateAsync;

  const handlePaths = useCallback(
    (paths: readonly string[]) => {
      for (const path of paths) {
        if (!isAcceptedImagePath(path)) {
          showToast(unsupportedFormatMessage(path), "error");
          continue;
        }
        const id = addPendingImport(path, personaId ?? null);
        void queueRef.current!.enqueue(async () => {
          setLastError(null);
          try {
            const image = await mutateRef.current({ sourcePath: path, importId: id });
            markRecentlyAdded(image.id);
            // The placeholder stays until the analysis is queued, so the
            // batch's count never dips between the import and its analysis.
            await startAnalysis(image).catch((error: unknown) => {
              console.warn("Auto-decompose could not start:", error);
            });
          } catch (error) {
            const message = errorMessage(error);
            setLastError(message);
            if (message !== IMPORT_CANCELLED) {
              showToast(`Import failed: ${userFacingErrorText(error)}`, "error");
            }
          } finally {
            removePendingImport(id);
          }
        });
      }
    },
    [addPendingImport, removePendingImport, markRecentlyAdded, personaId, showToast, startAnalysis],
  );

  const handlePathsRef = useRef(handlePaths);
  handlePathsRef.current = handlePaths;
  const showToastRef = useRef(showToast);
  showToastRef.current = showToast;

  // The host's drag events carry the files' paths; registered anew for another persona.
  useEffect(
    () =>
      listenSafely(() =>
        listenFileDrop((event) => {
          if (event.type === "enter" || event.type === "over") setDragOver(true);
          else setDragOver(false);
          if (event.type !== "drop") return;
          // Each dropped thing gets its own answer: what names no file here is told, the rest imported.
          for (const address of event.unreadable) {
            showToastRef.current(`Import failed: "${address}" is not a file on this computer.`, "error");
          }
          handlePathsRef.current(event.paths);
        }),
      ),
    [personaId],
  );

  // Keep the web view from opening a file dropped on the page.
  useEffect(() => {
    const prevent = (event: DragEvent) => {
      if (event.dataTransfer?.types?.includes("Files")) event.preventDefault();
    };
    window.addEventListener("dragover", prevent);
    window.addEventListener("drop", prevent);
    return () => {
      window.removeEventListener("dragover", prevent);
      window.removeEventListener("drop", prevent);
    };
  }, []);

  const chooseFiles = async () => {
    try {
      const paths = await openFileDialog("Add Images", true, [
        { name: "Images", extensions: [...ACCEPTED_IMAGE_EXTENSIONS] },
      ]);
      if (paths) handlePaths(paths);
    } catch (error) {
      showToast(userFacingErrorText(error), "error");
    }
  };

  const importing = importImage.isPending;
  return (
    <div className="image-import">
      {dragOver && (
        <div className="image-import__overlay">
          <div className="image-import__overlay-panel">
            <UploadIcon />
            <h2>Drop images to import</h2>
          </div>
        </div>
      )}
      <div className="image-import__row">
        <span className="image-import__caption">Drop images anywhere, or</span>
        <button
          type="button"
          className="image-import__button"
          disabled={importing}
          onClick={() => void chooseFiles()}
        >
          <PlusIcon />
          {importing ? "Importing..." : "Add Images"}
        </button>
      </div>
      {lastError !== null && (
        <p role="alert" className="image-import__error">
          {userFacingErrorText(lastError)}
        </p>
      )}
      {setupProblem && (
        <Modal
          title={setupProblem.title}
          onCancel={() => setSetupProblem(null)}
          footer={
            <div className="dialog-actions">
              <button type="button" className="dialog-button" onClick={() => setSetupProblem(null)}>
                {t.visionSetup.cancel}
              </button>
              <button
                type="button"
                className="accent-glass-button"
                onClick={() => {
                  setSetupProblem(null);
                  goToSettings(AI_PROVIDERS_TARGET);
                }}
              >
                {t.visionSetup.goToSettings}
              </button>
            </div>
          }
        >
          <p>{setupProblem.message}</p>
        </Modal>
      )}
    </div>
  );
}
