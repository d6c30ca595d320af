import { DemoDeleteDialog } from "../demo/DemoCard";
import { Modal } from "../../../shared/ui";
import { userFacingErrorText } from "../../../ipc/errorText";
import { useDeleteImpact, useDeleteSourceImage, useDetachPersona } from "../data";

export interface DeleteImageDialogProps {
  imageId: string;
  isDemo: boolean;
  /** The persona page the dialog was opened from; offers a detachment. */
  contextPersonaId?: string | null;
  onCancel: () => void;
  /** Runs after a successful deletion or detachment. */
  onDone: () => void;
}

export function impactText(names: readonly string[], chunkCount: number): string {
  const used = names.length > 0 ? `Used by: ${names.join(", ")}. ` : "";
  return `${used}Deleting entirely also removes ${chunkCount} prompt chunk(s). This can't be undone.`;
}

export function DeleteImageDialog(props: DeleteImageDialogProps) {
  return props.isDemo ? <DemoImageDeleteDialog {...props} /> : <ImageDeleteDialog {...props} />;
}

function ErrorLine({ error }: { error: unknown }) {
  if (!error) return null;
  return (
    <p role="alert" className="dialog-error">
      {userFacingErrorText(error)}
    </p>
  );
}

/** The demo guide gets the onboarding's shorter confirmation, without the impact query. */
function DemoImageDeleteDialog({ imageId, onCancel, onDone }: DeleteImageDialogProps) {
  const remove = useDeleteSourceImage();
  return (
    <DemoDeleteDialog
      onConfirm={() => remove.mutate(imageId, { onSuccess: onDone })}
      onCancel={onCancel}
      isPending={remove.isPending}
      errorMessage={remove.error ? userFacingErrorText(remove.error) : null}
    />
  );
}

function ImageDeleteDialog({ imageId, contextPersonaId, onCancel, onDone }: DeleteImageDialogProps) {
  const impact = useDeleteImpact(imageId, true);
  const remove = useDeleteSourceImage();
  const detach = useDetachPersona();
  return (
    <Modal
      title="Delete image"
      width={420}
      onCancel={onCancel}
      footer={
        <div className="dialog-footer-column">
          <div className="dialog-actions">
            <button
              type="button"
              className="danger-button"
              disabled={remove.isPending}
              onClick={() => remove.mutate(imageId, { onSuccess: onDone })}
            >
              Delete entirely
            </button>
            {contextPersonaId ? (
              <button
                type="button"
                className="dialog-button"
                disabled={detach.isPending}
                onClick={() =>
                  detach.mutate({ personaId: contextPersonaId, sourceImageId: imageId }, { onSuccess: onDone })
                }
              >
                Detach from this persona only
              </button>
            ) : null}
            <button type="button" className="dialog-button" onClick={onCancel}>
              Cancel
            </button>
          </div>
          <ErrorLine error={remove.error ?? detach.error} />
        </div>
      }
    >
      {impact.data ? <p>{impactText(impact.data.mappedPersonaNames, impact.data.chunkCount)}</p> : null}
    </Modal>
  );
}
