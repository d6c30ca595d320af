import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import type { Persona } from "../../../ipc/bindings.generated";
import { useI18n } from "../../../shared/i18n";
import { Modal } from "../../../shared/ui/Modal";
import { useToast } from "../../../shared/ui/toast";
import { useInvalidShake } from "../../../shared/ui/useInvalidShake";
import { resolveCategoryScope, targetCategoriesFromSelection } from "../../analysis";
import { CategoryScopeEditor, type ScopeSelection } from "./CategoryScopeEditor";
import { PersonaIcon, personaIconEntry, personaIcons, randomPersonaIcon } from "./personaIcons";
import { failureMessage, useCreatePersona, useUpdatePersona } from "./personaMutations";
import "./personas.css";

export interface PersonaFormDialogProps {
  /** The persona to edit; none to create one. */
  persona?: Persona | null;
  onClose: () => void;
  /** Receives the saved persona's id. */
  onSaved?: (personaId: string) => void;
}

function initialSelection(persona: Persona | null | undefined): ScopeSelection {
  const selected = new Set<string>(resolveCategoryScope(persona?.targetCategories).map((id) => id.toUpperCase()));
  return { selected, mode: targetCategoriesFromSelection(selected) === null ? "all" : "custom" };
}

/**
 * The update command keeps the stored description for a null, so clearing an
 * existing description sends an empty text instead; otherwise the cleared
 * field would be reported as saved while the old text stays.
 */
export function descriptionToSend(typed: string, persona: Persona | null | undefined): string | null {
  const trimmed = typed.trim();
  if (trimmed !== "") return trimmed;
  return persona?.description ? "" : null;
}

/** Creates a persona, or edits one. */
export function PersonaFormDialog({ persona, onClose, onSaved }: PersonaFormDialogProps) {
  const { t } = useI18n();
  const texts = t.personas;
  const { showToast } = useToast();
  const creating = !persona;
  const [name, setName] = useState(persona?.name ?? "");
  const [description, setDescription] = useState(persona?.description ?? "");
  const [icon, setIcon] = useState(() => persona?.icon ?? randomPersonaIcon());
  const [selection, setSelection] = useState<ScopeSelection>(() => initialSelection(persona));
  const [gridOpen, setGridOpen] = useState(true);
  const [focusCurrentOption, setFocusCurrentOption] = useState(false);
  const nameField = useInvalidShake<HTMLInputElement>();
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const gridRef = useRef<HTMLDivElement | null>(null);
  const create = useCreatePersona();
  const update = useUpdatePersona();
  const saving = create.isPending || update.isPending;
  const savingRef = useRef(false);

  useEffect(() => {
    nameField.ref.current?.focus();
  }, [nameField.ref]);

  useEffect(() => {
    if (!gridOpen || !focusCurrentOption) return;
    gridRef.current?.querySelector<HTMLButtonElement>("[aria-pressed='true']")?.focus();
    setFocusCurrentOption(false);
  }, [gridOpen, focusCurrentOption]);

  const submit = () => {
    if (savingRef.current) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      nameField.trigger();
      return;
    }
    const input = {
      name: trimmed,
      description: descriptionToSend(description, persona),
      targetCategories: targetCategoriesFromSelection(selection.mode === "all" ? new Set(resolveCategoryScope(null)) : selection.selected),
      icon,
    };
    const callbacks = {
      onSuccess: (saved: Persona) => {
        onSaved?.(saved.id);
        onClose();
      },
      onError: (error: unknown) => showToast(failureMessage(error, "Failed to save persona."), "error"),
      onSettled: () => {
        savingRef.current = false;
      },
    };
    savingRef.current = true;
    if (persona) update.mutate({ id: persona.id, ...input }, callbacks);
    else create.mutate(input, callbacks);
  };

  const onFieldKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (event.nativeEvent.isComposing) return;
    submit();
  };

  const onGridKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    // Escape here closes the grid only, not the dialog around it.
    event.preventDefault();
    event.stopPropagation();
    event.nativeEvent.stopImmediatePropagation();
    setGridOpen(false);
    triggerRef.current?.focus();
  };

  const current = personaIconEntry(icon);

  return (
    <Modal
      title={creating ? texts.createTitle : texts.editTitle}
      onCancel={onClose}
      width={640}
      footer={
        <div className="dialog-actions">
          <button type="button" className="icon-button dialog-button" onClick={onClose}>
            {texts.cancelButton}
          </button>
          <button
            type="submit"
            form="persona-form"
            className="accent-glass-button"
            disabled={saving}
          >
            {saving ? (creating ? texts.creatingButton : texts.savingButton) : creating ? texts.createButton : texts.saveButton}
          </button>
        </div>
      }
    >
      <form
        id="persona-form"
        className="persona-form"
        onSubmit={(event: FormEvent) => {
          event.preventDefault();
          submit();
        }}
      >
        <label className="persona-form-label" htmlFor="persona-form-name">
          {texts.nameLabel}
        </label>
        <div className="persona-form-name-row">
          <button
            ref={triggerRef}
            type="button"
            className="persona-icon-trigger"
            aria-label={texts.iconButtonLabel}
            title={`${texts.iconButtonLabel}: ${current.label}`}
            aria-expanded={gridOpen}
            onClick={() => {
              setGridOpen((open) => !open);
              setFocusCurrentOption(true);
            }}
          >
            <PersonaIcon icon={icon} size={18} />
          </button>
          <input
            id="persona-form-name"
            ref={nameField.ref}
            type="text"
            className={nameField.invalid ? "persona-form-input invalid" : "persona-form-input"}
            aria-invalid={nameField.invalid || undefined}
            value={name}
            placeholder={texts.namePlaceholder}
            onChange={(event) => {
              setName(event.target.value);
              nameField.clear();
            }}
            onKeyDown={onFieldKeyDown}
          />
        </div>
        {gridOpen && (
          <div
            ref={gridRef}
            className="persona-icon-grid"
            role="group"
            aria-label={texts.iconButtonLabel}
            onKeyDown={onGridKeyDown}
          >
            {personaIcons.map((entry) => (
              <button
                key={entry.id}
                type="button"
                className="persona-icon-option"
                aria-pressed={entry.id === current.id && entry.id === icon}
                aria-label={entry.label}
                title={entry.label}
                onClick={() => {
                  setIcon(entry.id);
                  setGridOpen(false);
                  triggerRef.current?.focus();
                }}
              >
                <PersonaIcon icon={entry.id} size={18} />
              </button>
            ))}
          </div>
        )}
        <label className="persona-form-label" htmlFor="persona-form-description">
          {texts.descriptionLabel}
        </label>
        <input
          id="persona-form-description"
          type="text"
          className="persona-form-input"
          value={description}
          placeholder={texts.descriptionPlaceholder}
          onChange={(event) => setDescription(event.target.value)}
          onKeyDown={onFieldKeyDown}
        />
        <CategoryScopeEditor selection={selection} onChange={setSelection} />
      </form>
    </Modal>
  );
}

export const PersonaEditorDialog = PersonaFormDialog;
