import type { PromptTemplateTag } from "../../../ipc/bindings.generated";

export interface SaveAsTemplateFormProps {
  /** The tags to store, already converted from the basket. */
  tags: PromptTemplateTag[];
  /** The title the field starts with. */
  defaultTitle: string;
  /** Called after a successful save (the toast is already shown). */
  onSaved: () => void;
  onCancel: () => void;
}

/** Fields and buttons of the dock's "Save as Template" popover. */
export function SaveAsTemplateForm(_props: SaveAsTemplateFormProps) {
  return <div className="save-as-template-form" />;
}
