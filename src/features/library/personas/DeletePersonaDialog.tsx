import type { Persona } from "../../../ipc/bindings.generated";
import { useI18n } from "../../../shared/i18n";
import { ConfirmDialog } from "../../../shared/ui/ConfirmDialog";
import { useToast } from "../../../shared/ui/toast";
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
    <ConfirmDialog
      title={texts.deleteTitle}
      width={400}
      cancelLabel={texts.cancelButton}
      confirmLabel={deletion.isPending ? texts.deletingButton : texts.deleteButton}
      confirmDisabled={deletion.isPending}
      onCancel={onClose}
      onConfirm={onDelete}
    >
      <p className="dialog-text">
        {texts.confirmDeleteBefore}
        <strong>{persona.name}</strong>
        {texts.confirmDeleteAfter}
      </p>
    </ConfirmDialog>
  );
}
