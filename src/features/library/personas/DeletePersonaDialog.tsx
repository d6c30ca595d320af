import type { Persona } from "../../../ipc/bindings.generated";
import { useI18n } from "../../../app/i18n";
import { Modal } from "../../../app/ui/Modal";
import { useToast } from "../../../app/ui/toast";
import { failureMessage, useDeletePersona } from "./personaMutations";

export interface DeletePersonaDialogProps {
  persona: Pick<Persona, "id" | "name">;
  onClose: () => void;
}

export function DeletePersonaDialog({ persona, onClose }: DeletePersonaDialogProps) {
  const { t } = useI18n();
  const texts = t.personas;
  const { showToast } = useToast();
  const deletion = useDeletePersona();

  const onDelete = () => {
    if (deletion.isPending) return;
    deletion.mutate(persona.id, {
      onSuccess: onClose,
      onError: (error) => showToast(failureMessage(error, "Failed to delete persona."), "error"),
    });
  };

  return (
    <Modal
      title={texts.deleteTitle}
      onCancel={onClose}
      width={400}
      footer={
        <div className="persona-dialog-buttons">
          <button type="button" className="icon-button" onClick={onClose}>
            {texts.cancelButton}
          </button>
          <button
            type="button"
            className="danger-button"
            disabled={deletion.isPending}
            style={{ opacity: deletion.isPending ? 0.6 : 1 }}
            onClick={onDelete}
          >
            {deletion.isPending ? texts.deletingButton : texts.deleteButton}
          </button>
        </div>
      }
    >
      <p className="persona-delete-text">
        {texts.confirmDeleteBefore}
        <strong>{persona.name}</strong>
        {texts.confirmDeleteAfter}
      </p>
    </Modal>
  );
}
