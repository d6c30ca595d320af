import { useEffect, useId, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";

import { interpolate, useI18n } from "../../../shared/i18n";
import { ConfirmDialog, InfoCircleIcon, Modal, swallowComposingEnter, useInvalidShake, useToast } from "../../../shared/ui";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { DEFAULT_TEMPLATE_TITLE, isVariableTag, splitPromptText, templateVariableNames } from "../basket";
import { FolderPicker } from "../folders/FolderPicker";
import { PersonaPicker } from "./PersonaPicker";
import { useCreatePromptTemplate } from "./templateQueries";
import "./templates.css";

export const PASTE_EXAMPLE = "cinematic portrait of {character}, golden hour lighting, 35mm lens, {mood}";

/** Ctrl+Enter or Cmd+Enter submits a text area, unless an input method is composing. */
function isSubmitChord(event: KeyboardEvent<HTMLTextAreaElement>): boolean {
  return event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.nativeEvent.isComposing;
}

function PreviewChips({ pieces }: { pieces: readonly string[] }) {
  return (
    <div className="tpl-preview-chips">
      {pieces.map((piece, index) => (
        <span key={index} className="tpl-preview-chip" data-variable={isVariableTag(piece)}>
          {piece}
        </span>
      ))}
    </div>
  );
}

export interface PasteTagsDialogProps {
  onCancel: () => void;
  /** The pieces of the pasted text, in order (never empty). */
  onAdd: (pieces: string[]) => void;
}

/** Adds tags to an open template from pasted prompt text. */
export function PasteTagsDialog({ onCancel, onAdd }: PasteTagsDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const [text, setText] = useState("");
  const pieces = useMemo(() => splitPromptText(text), [text]);
  const areaId = useId();

  const submit = () => {
    if (pieces.length === 0) return;
    onAdd(pieces);
  };

  return (
    <Modal
      title={texts.pasteTagsDialogTitle}
      width={480}
      onCancel={onCancel}
      footer={
        <>
          <button type="button" className="tpl-btn" onClick={onCancel}>
            {texts.cancel}
          </button>
          <button type="button" className="tpl-btn tpl-btn-accent" disabled={pieces.length === 0} onClick={submit}>
            {texts.pasteTagsAdd}
          </button>
        </>
      }
    >
      <div className="tpl-dialog-body">
        <label className="tpl-field-label" htmlFor={areaId}>
          {texts.pasteTagsLabel}
        </label>
        <textarea
          id={areaId}
          className="tpl-input tpl-textarea"
          rows={4}
          autoFocus
          value={text}
          placeholder={PASTE_EXAMPLE}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (isSubmitChord(event)) {
              event.preventDefault();
              submit();
            }
          }}
        />
        <p className="tpl-hint">{texts.pasteTagsHint}</p>
        {pieces.length > 0 && (
          <>
            <p className="tpl-hint">{interpolate(texts.pasteTagsPreview, { count: pieces.length })}</p>
            <PreviewChips pieces={pieces} />
          </>
        )}
      </div>
    </Modal>
  );
}

export type CreateMode = "scratch" | "paste";

export interface CreateTemplateDialogProps {
  initialMode: CreateMode;
  onClose: () => void;
  onCreated: (template: PromptTemplate) => void;
}

/** The "New Template" dialog: a blank template or one made from pasted text. */
export function CreateTemplateDialog({ initialMode, onClose, onCreated }: CreateTemplateDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const create = useCreatePromptTemplate();
  const [mode, setMode] = useState<CreateMode>(initialMode);
  const [title, setTitle] = useState(DEFAULT_TEMPLATE_TITLE);
  const [folderId, setFolderId] = useState<string | null>(null);
  const [personaId, setPersonaId] = useState<string | null>(null);
  const [text, setText] = useState("");
  const shake = useInvalidShake<HTMLInputElement>();
  const areaRef = useRef<HTMLTextAreaElement | null>(null);
  const running = useRef(false);
  const pieces = useMemo(() => (mode === "paste" ? splitPromptText(text) : []), [mode, text]);
  const ids = { title: useId(), folder: useId(), persona: useId(), text: useId() };

  useEffect(() => {
    if (mode === "paste") areaRef.current?.focus();
    else shake.ref.current?.focus();
    // Focus follows the mode only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode]);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (running.current) return;
    const trimmed = title.trim();
    if (trimmed === "") {
      shake.trigger();
      return;
    }
    const tags = pieces.map((piece) => ({ text: piece, category: null, translation: null }));
    running.current = true;
    try {
      const created = await create.mutateAsync({
        title: trimmed,
        description: null,
        tags,
        variables: templateVariableNames(tags),
        folderId,
        personaId,
      });
      showToast(interpolate(texts.templateCreated, { title: created.title }), "success");
      onClose();
      onCreated(created);
    } catch (error) {
      showToast(userFacingErrorText(error, texts.createFailed), "error");
    } finally {
      running.current = false;
    }
  };

  return (
    <Modal
      title={texts.createTitle}
      width={480}
      onCancel={onClose}
      footer={
        <>
          <button type="button" className="tpl-btn" onClick={onClose}>
            {texts.cancel}
          </button>
          <button type="submit" form="create-template-form" className="tpl-btn tpl-btn-accent" disabled={create.isPending}>
            {mode === "paste" ? texts.createFromTextButton : texts.createBlankButton}
          </button>
        </>
      }
    >
      <form id="create-template-form" className="tpl-dialog-body" onSubmit={submit}>
        <div className="segmented-switch" role="group">
          {(["scratch", "paste"] as const).map((value) => (
            <button
              key={value}
              type="button"
              className="segmented-switch-option"
              data-active={mode === value}
              aria-pressed={mode === value}
              disabled={mode === value}
              onClick={() => setMode(value)}
            >
              {value === "scratch" ? texts.startBlank : texts.startFromText}
            </button>
          ))}
        </div>
        <label className="tpl-field-label" htmlFor={ids.title}>
          {texts.templateNameLabel}
        </label>
        <input
          id={ids.title}
          ref={shake.ref}
          className="tpl-input"
          data-invalid={shake.invalid}
          value={title}
          placeholder={texts.templateNamePlaceholder}
          onFocus={(event) => event.target.select()}
          onChange={(event) => {
            setTitle(event.target.value);
            shake.clear();
          }}
          onKeyDown={swallowComposingEnter}
        />
        <div className="tpl-dialog-grid">
          <div>
            <label className="tpl-field-label" htmlFor={ids.folder}>
              {texts.saveLocationLabel}
            </label>
            <FolderPicker id={ids.folder} value={folderId} onChange={setFolderId} />
          </div>
          <div>
            <label className="tpl-field-label" htmlFor={ids.persona}>
              Persona
            </label>
            <PersonaPicker id={ids.persona} value={personaId} onChange={setPersonaId} />
          </div>
        </div>
        {mode === "paste" && (
          <>
            <label className="tpl-field-label" htmlFor={ids.text}>
              {texts.pasteTagsLabel}
            </label>
            <textarea
              id={ids.text}
              ref={areaRef}
              className="tpl-input tpl-textarea"
              rows={4}
              value={text}
              placeholder={PASTE_EXAMPLE}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => {
                if (isSubmitChord(event)) {
                  event.preventDefault();
                  void submit();
                }
              }}
            />
            <div className="tpl-tip">
              <InfoCircleIcon />{" "}
              <strong>{texts.tipLabel}</strong>: {texts.tipBody}
              <br />
              {texts.exampleLabel} <code>{PASTE_EXAMPLE}</code>
            </div>
            {pieces.length > 0 && <PreviewChips pieces={pieces} />}
          </>
        )}
      </form>
    </Modal>
  );
}

export interface ConfirmDeleteTemplateDialogProps {
  title: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ConfirmDeleteTemplateDialog({ title, busy, onCancel, onConfirm }: ConfirmDeleteTemplateDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  return (
    <ConfirmDialog
      title={texts.deleteTemplate}
      cancelLabel={texts.cancel}
      confirmLabel={texts.delete}
      confirmDisabled={busy}
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <p className="dialog-text">{interpolate(texts.deleteConfirmBody, { title })}</p>
    </ConfirmDialog>
  );
}

export interface BasketChoiceDialogProps {
  onCancel: () => void;
  onChoose: (mode: "overwrite" | "append") => void;
}

/** Asks how a template joins a basket that already has tags. */
export function BasketChoiceDialog({ onCancel, onChoose }: BasketChoiceDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  return (
    <Modal
      title={texts.loadIntoBasket}
      onCancel={onCancel}
      footer={
        <>
          <button type="button" className="tpl-btn" onClick={onCancel}>
            {texts.cancel}
          </button>
          <button type="button" className="tpl-btn tpl-btn-danger" onClick={() => onChoose("overwrite")}>
            {texts.replaceBasket}
          </button>
          <button type="button" className="tpl-btn tpl-btn-accent" onClick={() => onChoose("append")}>
            {texts.appendToBasket}
          </button>
        </>
      }
    >
      <p>{texts.basketNotEmpty}</p>
    </Modal>
  );
}
