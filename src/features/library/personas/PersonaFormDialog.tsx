import type { Persona } from "../../../ipc/bindings.generated";

export interface PersonaFormDialogProps {
  /** The persona to edit; none to create one. */
  persona?: Persona | null;
  onClose: () => void;
  /** Receives the saved persona's id. */
  onSaved?: (personaId: string) => void;
}

export function PersonaFormDialog(_props: PersonaFormDialogProps) {
  return null;
}

export const PersonaEditorDialog = PersonaFormDialog;
