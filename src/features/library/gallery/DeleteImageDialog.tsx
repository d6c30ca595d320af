import { useEffect, useRef } from "react";
import { useI18n } from "../../../app/i18n";
import { Modal } from "../../../app/ui";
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
  return props.isDemo ? <DemoDeleteDialog {...props} /> : <ImageDeleteDialog {...props} />;
}

function ErrorLine({ error }: { error: unknown }) {
  if (!error) return null;
  return (
    <p role="alert" className="delete-dialog__error">
      {userFacingErrorText(error)}
    </p>
  );
}

function DemoDeleteDialog({ imageId, onCancel, onDone }: DeleteImageDialogProps) {
  const { t } = useI18n();
  const remove = useDeleteSourceImage();
  const deleteRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => deleteRef.current?.focus(), []);
  return (
    <Modal
      title={t.onboarding.demo.deleteConfirm}
      onCancel={onCancel}
      footer={
        <div className="delete-dialog__footer">
          <div className="dialog-actions">
            <button type="button" className="dialog-button" onClick={onCancel}>
              {t.onboarding.demo.cancel}
            </button>
            <button
              ref={deleteRef}
              type="button"
              className="danger-button"
              disabled={remove.isPending}
              onClick={() => remove.mutate(imageId, { onSuccess: onDone })}
            >
              {t.onboarding.demo.delete}
            </button>
          </div>
          <ErrorLine error={remove.error} />
        </div>
      }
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
        <div className="delete-dialog__footer">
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
