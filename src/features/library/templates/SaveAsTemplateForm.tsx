import { useEffect, useId, useState, type FormEvent } from "react";

import { interpolate, useI18n } from "../../../shared/i18n";
import { swallowComposingEnter, useInvalidShake, useToast } from "../../../shared/ui";
import type { PromptTemplateTag } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { templateVariableNames } from "../basket";
import { FolderPicker } from "../folders/FolderPicker";
import { PersonaPicker } from "./PersonaPicker";
import { useCreatePromptTemplate } from "./templateQueries";
import "./templates.css";

export interface SaveAsTemplateFormProps {
  /** The tags to store, already converted from the basket. */
  tags: PromptTemplateTag[];
  /** The title the field starts with. */
  defaultTitle: string;
  /** Called after a successful save (the toast is already shown). */
  onSaved: () => void;
  onCancel: () => void;
}

/**
 * Fields and buttons of the dock's "Save as Template" popover. The popover
 * mounts it each time it opens, so every opening starts from the defaults.
 */
export function SaveAsTemplateForm({ tags, defaultTitle, onSaved, onCancel }: SaveAsTemplateFormProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const create = useCreatePromptTemplate();
  const shake = useInvalidShake<HTMLInputElement>();
  const [title, setTitle] = useState(defaultTitle);
  const [folderId, setFolderId] = useState<string | null>(null);
  const [personaId, setPersonaId] = useState<string | null>(null);
  const folderFieldId = useId();
  const personaFieldId = useId();

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      shake.ref.current?.focus();
      shake.ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (create.isPending) return;
    const trimmed = title.trim();
    if (trimmed === "") {
      shake.trigger();
      return;
    }
    if (tags.length === 0) return;
    try {
      const saved = await create.mutateAsync({
        title: trimmed,
        description: null,
        tags,
        variables: templateVariableNames(tags),
        folderId,
        personaId,
      });
      showToast(interpolate(texts.templateSaved, { title: saved.title }), "success");
      onSaved();
    } catch (error) {
      showToast(userFacingErrorText(error, texts.saveFailed), "error");
    }
  };

  return (
    <form className="save-as-template-form" onSubmit={submit}>
      <input
        ref={shake.ref}
        className="tpl-input"
        data-invalid={shake.invalid}
        value={title}
        placeholder={texts.templateNameLabel}
        aria-label={texts.templateNameLabel}
        onChange={(event) => {
          setTitle(event.target.value);
          shake.clear();
        }}
        onKeyDown={swallowComposingEnter}
      />
      <label className="tpl-field-label" htmlFor={folderFieldId}>
        {texts.saveLocationLabel}
      </label>
      <FolderPicker id={folderFieldId} value={folderId} onChange={setFolderId} />
      <label className="tpl-field-label" htmlFor={personaFieldId}>
        Persona
      </label>
      <PersonaPicker id={personaFieldId} value={personaId} onChange={setPersonaId} />
      <div className="tpl-form-buttons">
        <button type="button" className="tpl-btn" onClick={onCancel}>
          {texts.cancel}
        </button>
        <button type="submit" className="tpl-btn tpl-btn-accent" disabled={create.isPending}>
          {texts.save}
        </button>
      </div>
    </form>
  );
}
