import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";
import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import {
  rectSortingStrategy,
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
} from "@dnd-kit/sortable";

import { interpolate, useI18n } from "../../../shared/i18n";
import { TrashIcon, isCommitEnter, useCopyFeedback, useInvalidShake, useToast } from "../../../shared/ui";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { categoryLabel, categoryShortLabel } from "../../analysis/categories";
import { categoryChipColors, variableChipColors } from "../../preferences/appearance";
import { useDefaultOnFlag } from "../../preferences/settingsStore";
import {
  CATEGORY_ROW_PREFIX,
  categoryKey,
  CategoryMovePacer,
  compileEntries,
  dropTargetCategory,
  compilePrompt,
  FillVariablesDialog,
  isVariableTag,
  moveItemToCategory,
  newItemId,
  OTHER_CATEGORY,
  splitPromptText,
  usePromptBasket,
  useTemplateBasketLoad,
  variableTagName,
  type WordJoiner,
} from "../basket";
import { WordJoinerPicker } from "../dock/PromptDock";
import { useDataExport } from "../export/useDataExport";
import { FolderPicker } from "../folders/FolderPicker";
import { DownloadIcon } from "../folders/icons";
import {
  commitTagEdit,
  dropTag,
  editorSections,
  extraCategoryToAdd,
  insertAfterCategory,
  NEW_VARIABLE_TEXT,
  sameTagList,
  tagsUpdate,
  toEditorTags,
  type EditorSection,
  type EditorTag,
} from "./editorTags";
import { PersonaPicker } from "./PersonaPicker";
import { PlaceholderText } from "./PlaceholderText";
import { BasketChoiceDialog, ConfirmDeleteTemplateDialog, PasteTagsDialog } from "./TemplateDialogs";
import { formatLocalStamp } from "./templateFormat";
import {
  useDeletePromptTemplate,
  useMovePromptTemplate,
  useSetPromptTemplatePersona,
  useUpdatePromptTemplate,
} from "./templateQueries";
import "./templates.css";
import { dragLabel, useDragAccessibility } from "../dragAnnouncements";

/** The group key shown as a category: "OTHER" stands for no category. */
function sectionCategory(key: string): string | null {
  return key === OTHER_CATEGORY ? null : key;
}

function chipStyle(tag: EditorTag): CSSProperties {
  const colors = isVariableTag(tag.text) ? variableChipColors() : categoryChipColors(tag.category ?? null);
  return { "--chip-bg": colors.bg, "--chip-fg": colors.fg, "--chip-border": colors.border } as CSSProperties;
}

export interface TemplateEditorProps {
  /** The stored template; the editor keeps its own working copy of it. */
  template: PromptTemplate;
  onDeleted: () => void;
}

/**
 * The editor of one template. Mount it with the template id as key: the
 * working copy is taken when another template is opened, and a refresh of the
 * same template does not replace edits in progress.
 */
export function TemplateEditor({ template, onDeleted }: TemplateEditorProps) {
  const { t, locale } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const update = useUpdatePromptTemplate();
  const setPersona = useSetPromptTemplatePersona();
  const move = useMovePromptTemplate();
  const remove = useDeletePromptTemplate();
  const { exportTemplates, busy: exporting } = useDataExport();
  const basket = usePromptBasket();
  const basketLoad = useTemplateBasketLoad();
  const showTranslations = useDefaultOnFlag("show_tag_inline_translation").data ?? true;
  const { copy, isCopied } = useCopyFeedback();

  const [title, setTitle] = useState(template.title);
  const [note, setNote] = useState(template.description ?? "");
  const [tags, setTags] = useState<EditorTag[]>(() => toEditorTags(template.tags));
  const [joiner, setJoiner] = useState<WordJoiner>("space");
  const [extraCategories, setExtraCategories] = useState<string[]>([]);
  const [editing, setEditing] = useState<{ id: string; isNew: boolean } | null>(null);
  const [newCategoryOpen, setNewCategoryOpen] = useState(false);
  const [dialog, setDialog] = useState<"paste" | "delete" | "basket" | null>(null);
  const titleShake = useInvalidShake<HTMLTextAreaElement>();

  const fullLabel = useCallback(
    (key: string) => categoryLabel(sectionCategory(key), t.categories, locale).display,
    [t.categories, locale],
  );

  // ---- saving ---------------------------------------------------------------

  const id = template.id;
  const saveTags = useCallback(
    (next: EditorTag[]) => {
      setTags(next);
      // A failed save keeps the edit on screen; the failure goes to error
      // reporting through the mutation cache.
      update.mutate({ id, input: tagsUpdate(next) });
    },
    [id, update],
  );

  const commitTitle = () => {
    const trimmed = title.trim();
    if (trimmed === "") {
      setTitle(template.title);
      titleShake.trigger();
      return;
    }
    setTitle(trimmed);
    if (trimmed !== template.title) {
      update.mutate({ id, input: { title: trimmed, description: null, tags: null, variables: null } });
    }
  };

  const commitNote = () => {
    const trimmed = note.trim();
    if (trimmed === "") {
      // The update command cannot clear a note, so an emptied one goes back.
      setNote(template.description ?? "");
      return;
    }
    setNote(trimmed);
    if (trimmed !== (template.description ?? "")) {
      update.mutate({ id, input: { title: null, description: trimmed, tags: null, variables: null } });
    }
  };

  const addTag = (text: string, category: string | null) => {
    const tag: EditorTag = { id: newItemId(), text };
    if (category) tag.category = category;
    saveTags(insertAfterCategory(tags, tag));
    setEditing({ id: tag.id, isNew: true });
  };

  const finishEdit = (tagId: string, text: string) => {
    const isNew = editing?.id === tagId && editing.isNew;
    setEditing(null);
    const next = commitTagEdit(tags, tagId, text, isNew);
    if (next) saveTags(next);
  };

  const cancelEdit = (tagId: string) => {
    const isNew = editing?.id === tagId && editing.isNew;
    setEditing(null);
    if (isNew) saveTags(tags.filter((tag) => tag.id !== tagId));
  };

  const removeTag = (tagId: string) => saveTags(tags.filter((tag) => tag.id !== tagId));

  const addPasted = (pieces: string[]) => {
    setDialog(null);
    if (pieces.length === 0) return;
    saveTags([...tags, ...pieces.map((text) => ({ id: newItemId(), text }))]);
    showToast(interpolate(texts.tagsAdded, { count: pieces.length }), "success");
  };

  // ---- drag and drop ----------------------------------------------------------

  const dragAccessibility = useDragAccessibility();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const dragStart = useRef<EditorTag[] | null>(null);
  const [pacer] = useState(() => new CategoryMovePacer());
  const tagsRef = useRef(tags);
  tagsRef.current = tags;

  const onDragStart = (_event: DragStartEvent) => {
    dragStart.current = tagsRef.current;
    pacer.reset();
  };

  const onDragOver = (event: DragOverEvent) => {
    if (!event.over) return;
    const activeId = String(event.active.id);
    const overId = String(event.over.id);
    if (activeId === overId) return;
    const current = tagsRef.current;
    const active = current.find((tag) => tag.id === activeId);
    const targetKey = dropTargetCategory(current, overId);
    if (!active || targetKey === null || targetKey === categoryKey(active.category)) return;
    if (!pacer.allow(activeId, overId, performance.now())) return;
    setTags(moveItemToCategory(current, activeId, overId));
  };

  const onDragCancel = () => {
    if (dragStart.current) setTags(dragStart.current);
    dragStart.current = null;
  };

  const onDragEnd = (event: DragEndEvent) => {
    const kept = dragStart.current;
    dragStart.current = null;
    if (!kept) return;
    const current = tagsRef.current;
    const next = event.over ? dropTag(current, String(event.active.id), String(event.over.id)) : current;
    if (sameTagList(next, kept)) setTags(kept);
    else saveTags(next);
  };

  // ---- basket -------------------------------------------------------------------

  const addToBasket = () => {
    if (basket.items.length === 0) basketLoad.requestLoad(template, "append");
    else setDialog("basket");
  };

  // ---- details ------------------------------------------------------------------

  const changeFolder = async (folderId: string | null) => {
    if (folderId === template.folderId) return;
    try {
      await move.mutateAsync({ id, folderId });
    } catch (error) {
      showToast(userFacingErrorText(error, texts.moveFailed), "error");
    }
  };

  const changePersona = async (personaId: string | null) => {
    try {
      await setPersona.mutateAsync({ id, personaId });
    } catch (error) {
      showToast(userFacingErrorText(error, texts.personaSaveFailed), "error");
    }
  };

  const confirmDelete = async () => {
    try {
      await remove.mutateAsync(id);
      showToast(interpolate(texts.templateDeleted, { title: template.title }), "info");
      setDialog(null);
      onDeleted();
    } catch (error) {
      showToast(userFacingErrorText(error, texts.deleteFailed), "error");
    }
  };

  // ---- view -------------------------------------------------------------------------

  const entries = useMemo(() => compileEntries(tags, {}, joiner), [tags, joiner]);
  const sections = useMemo(() => editorSections(tags, extraCategories), [tags, extraCategories]);

  return (
    <div className="template-editor">
      <div className="template-editor-scroll">
        <TitleField
          value={title}
          shake={titleShake}
          onChange={(value) => {
            setTitle(value);
            titleShake.clear();
          }}
          onCommit={commitTitle}
        />
        <input
          className="template-editor-note"
          value={note}
          placeholder={texts.notePlaceholder}
          aria-label={texts.notePlaceholder}
          onChange={(event) => setNote(event.target.value)}
          onBlur={commitNote}
          onKeyDown={(event) => {
            if (isCommitEnter(event)) event.currentTarget.blur();
          }}
        />

        <dl className="template-editor-details">
          <dt>{texts.locationLabel}</dt>
          <dd>
            <FolderPicker value={template.folderId} onChange={(next) => void changeFolder(next)} />
          </dd>
          <dt>Persona</dt>
          <dd>
            <PersonaPicker value={template.personaId} onChange={(next) => void changePersona(next)} aria-label="Persona" />
          </dd>
          <dt>{texts.createdLabel}</dt>
          <dd>{formatLocalStamp(template.createdAt)}</dd>
          <dt>{texts.updatedLabel}</dt>
          <dd>{formatLocalStamp(template.updatedAt)}</dd>
        </dl>

        <section className="template-output">
          <div className="template-output-head">
            <span className="tpl-caption">PROMPT OUTPUT</span>
            <button
              type="button"
              className="tpl-btn tpl-btn-small"
              title={texts.pasteIntoTemplateTitle}
              onClick={() => setDialog("paste")}
            >
              {texts.pasteAsText}
            </button>
          </div>
          <div className="template-output-text">
            {entries.length === 0 ? (
              <span className="template-output-empty">{texts.outputEmpty}</span>
            ) : (
              entries.map((entry, index) => (
                <span key={entry.item.id} className="template-output-entry">
                  <span className="template-output-main">
                    {entry.isVariable ? (
                      <span className="tpl-variable-badge">{entry.text}</span>
                    ) : (
                      <PlaceholderText text={entry.text} />
                    )}
                    {index < entries.length - 1 && ","}
                  </span>
                  {showTranslations && entry.item.translation && (
                    <span className="template-output-translation">{entry.item.translation}</span>
                  )}
                </span>
              ))
            )}
          </div>
          <div className="template-output-toolbar">
            <WordJoinerPicker value={joiner} onChange={setJoiner} />
            <button
              type="button"
              className="tpl-btn tpl-btn-small"
              disabled={tags.length === 0}
              onClick={() => void copy("all", compilePrompt(tags, {}, joiner))}
            >
              {isCopied("all") ? "Copied!" : "Copy All"}
            </button>
            <button
              type="button"
              className="tpl-btn tpl-btn-small"
              title={t.dataExport.exportTemplateTitle}
              aria-label={t.dataExport.exportTemplateTitle}
              disabled={exporting}
              onClick={() => void exportTemplates(id)}
            >
              <DownloadIcon size={12} />
              <span>{t.dataExport.exportTemplate}</span>
            </button>
            <button
              type="button"
              className="tpl-btn tpl-btn-small tpl-btn-accent"
              disabled={tags.length === 0}
              onClick={addToBasket}
            >
              {texts.loadIntoBasket}
            </button>
          </div>
        </section>

        <DndContext
          sensors={sensors}
          accessibility={dragAccessibility}
          collisionDetection={closestCenter}
          onDragStart={onDragStart}
          onDragOver={onDragOver}
          onDragEnd={onDragEnd}
          onDragCancel={onDragCancel}
        >
          {sections.map((section) => (
            <CategorySection
              key={section.key}
              section={section}
              fullLabel={fullLabel(section.key)}
              copied={isCopied(`section:${section.key}`)}
              editingId={editing?.id ?? null}
              editingIsNew={editing?.isNew ?? false}
              onCopy={() => void copy(`section:${section.key}`, compilePrompt(section.tags, {}, joiner))}
              onAddVariable={() => addTag(NEW_VARIABLE_TEXT, sectionCategory(section.key))}
              onAddTag={() => addTag("", sectionCategory(section.key))}
              onRemoveCategory={() => setExtraCategories((list) => list.filter((name) => name !== section.key))}
              onCopyTag={(tag) => void copy(`tag:${tag.id}`, tag.text)}
              isTagCopied={(tag) => isCopied(`tag:${tag.id}`)}
              onStartEdit={(tag) => setEditing({ id: tag.id, isNew: false })}
              onFinishEdit={finishEdit}
              onCancelEdit={cancelEdit}
              onRemoveTag={removeTag}
            />
          ))}
        </DndContext>
        {tags.length === 0 && <p className="template-editor-no-tags">{texts.noTags}</p>}
        <div className="template-editor-add-row">
          <button type="button" className="tpl-btn tpl-btn-small" onClick={() => addTag(NEW_VARIABLE_TEXT, null)}>
            + Variable (Uncategorized)
          </button>
          {newCategoryOpen ? (
            <NewCategoryField
              placeholder={texts.newCategoryPlaceholder}
              onDone={(name) => {
                setNewCategoryOpen(false);
                if (name === null) return;
                const added = extraCategoryToAdd(name, tags, extraCategories);
                if (added) setExtraCategories((list) => [...list, added]);
              }}
            />
          ) : (
            <button type="button" className="tpl-btn tpl-btn-small" onClick={() => setNewCategoryOpen(true)}>
              + New Category
            </button>
          )}
        </div>
      </div>
      <div className="template-editor-footer">
        <button
          type="button"
          className="tpl-icon-btn tpl-icon-btn-danger"
          title={texts.deleteTemplate}
          aria-label={texts.deleteTemplate}
          onClick={() => setDialog("delete")}
        >
          <TrashIcon strokeWidth={1.8} />
        </button>
      </div>

      {dialog === "paste" && <PasteTagsDialog onCancel={() => setDialog(null)} onAdd={addPasted} />}
      {dialog === "delete" && (
        <ConfirmDeleteTemplateDialog
          title={template.title}
          busy={remove.isPending}
          onCancel={() => setDialog(null)}
          onConfirm={() => void confirmDelete()}
        />
      )}
      {dialog === "basket" && (
        <BasketChoiceDialog
          onCancel={() => setDialog(null)}
          onChoose={(mode) => {
            setDialog(null);
            basketLoad.requestLoad(template, mode);
          }}
        />
      )}
      {basketLoad.pendingTemplate && (
        <FillVariablesDialog
          template={basketLoad.pendingTemplate}
          onConfirm={basketLoad.confirmSubstitution}
          onCancel={basketLoad.cancelSubstitution}
        />
      )}
    </div>
  );
}

function TitleField({
  value,
  shake,
  onChange,
  onCommit,
}: {
  value: string;
  shake: ReturnType<typeof useInvalidShake<HTMLTextAreaElement>>;
  onChange: (value: string) => void;
  onCommit: () => void;
}) {
  // The field grows with its text instead of scrolling.
  useLayoutEffect(() => {
    const element = shake.ref.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  }, [value, shake.ref]);
  return (
    <textarea
      ref={shake.ref}
      className="template-editor-title"
      rows={1}
      value={value}
      aria-label="Title"
      data-invalid={shake.invalid}
      onChange={(event) => onChange(event.target.value)}
      onBlur={onCommit}
      onKeyDown={(event) => {
        if (isCommitEnter(event)) {
          event.preventDefault();
          event.currentTarget.blur();
        }
      }}
    />
  );
}

function NewCategoryField({ placeholder, onDone }: { placeholder: string; onDone: (name: string | null) => void }) {
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      className="tpl-input template-editor-new-category"
      autoFocus
      placeholder={placeholder}
      aria-label={placeholder}
      onBlur={(event) => finish(event.target.value)}
      onKeyDown={(event) => {
        if (isCommitEnter(event)) {
          event.preventDefault();
          finish(event.currentTarget.value);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(null);
        }
      }}
    />
  );
}

interface CategorySectionProps {
  section: EditorSection;
  fullLabel: string;
  copied: boolean;
  editingId: string | null;
  editingIsNew: boolean;
  onCopy: () => void;
  onAddVariable: () => void;
  onAddTag: () => void;
  onRemoveCategory: () => void;
  onCopyTag: (tag: EditorTag) => void;
  isTagCopied: (tag: EditorTag) => boolean;
  onStartEdit: (tag: EditorTag) => void;
  onFinishEdit: (id: string, text: string) => void;
  onCancelEdit: (id: string) => void;
  onRemoveTag: (id: string) => void;
}

function CategorySection({
  section,
  fullLabel,
  copied,
  editingId,
  editingIsNew,
  onCopy,
  onAddVariable,
  onAddTag,
  onRemoveCategory,
  onCopyTag,
  isTagCopied,
  onStartEdit,
  onFinishEdit,
  onCancelEdit,
  onRemoveTag,
}: CategorySectionProps) {
  const category = sectionCategory(section.key);
  const { setNodeRef, isOver } = useDroppable({ id: `${CATEGORY_ROW_PREFIX}${section.key}`, data: dragLabel(fullLabel) });
  return (
    <section className="template-category" aria-label={fullLabel}>
      <header className="template-category-head">
        <span className="category-dot" style={{ background: categoryChipColors(category).fg }} />
        <span className="template-category-label" title={fullLabel}>
          {categoryShortLabel(category)}
        </span>
        <button type="button" className="tpl-btn tpl-btn-small" disabled={section.tags.length === 0} onClick={onCopy}>
          {copied ? "Copied!" : "Copy"}
        </button>
        <button type="button" className="tpl-btn tpl-btn-small" title={`Add a variable slot to ${fullLabel}`} onClick={onAddVariable}>
          + Variable
        </button>
        <button type="button" className="tpl-btn tpl-btn-small" title={`Add a tag to ${fullLabel}`} onClick={onAddTag}>
          + Tag
        </button>
        {section.isExtra && section.tags.length === 0 && (
          <button
            type="button"
            className="tpl-btn tpl-btn-small"
            title={`Remove the empty "${fullLabel}" category`}
            onClick={onRemoveCategory}
          >
            ✕
          </button>
        )}
      </header>
      <SortableContext items={section.tags.map((tag) => tag.id)} strategy={rectSortingStrategy}>
        <div ref={setNodeRef} className="template-category-row" data-over={isOver}>
          {section.tags.map((tag) => (
            <EditorChip
              key={tag.id}
              tag={tag}
              editing={editingId === tag.id}
              isNew={editingId === tag.id && editingIsNew}
              copied={isTagCopied(tag)}
              onCopy={() => onCopyTag(tag)}
              onStartEdit={() => onStartEdit(tag)}
              onFinishEdit={(text) => onFinishEdit(tag.id, text)}
              onCancelEdit={() => onCancelEdit(tag.id)}
              onRemove={() => onRemoveTag(tag.id)}
            />
          ))}
        </div>
      </SortableContext>
    </section>
  );
}

interface EditorChipProps {
  tag: EditorTag;
  editing: boolean;
  isNew: boolean;
  copied: boolean;
  onCopy: () => void;
  onStartEdit: () => void;
  onFinishEdit: (text: string) => void;
  onCancelEdit: () => void;
  onRemove: () => void;
}

function EditorChip({
  tag,
  editing,
  isNew,
  copied,
  onCopy,
  onStartEdit,
  onFinishEdit,
  onCancelEdit,
  onRemove,
}: EditorChipProps) {
  const sortable = useSortable({ id: tag.id, data: dragLabel(tag.text) });
  const variable = isVariableTag(tag.text);
  const style: CSSProperties = {
    ...chipStyle(tag),
    transform: sortable.transform
      ? `translate3d(${Math.round(sortable.transform.x)}px, ${Math.round(sortable.transform.y)}px, 0)`
      : undefined,
    transition: sortable.transition,
    opacity: sortable.isDragging ? 0.4 : undefined,
  };
  return (
    <div ref={sortable.setNodeRef} className="template-chip" data-variable={variable} style={style}>
      <div className="template-chip-line">
        <button
          type="button"
          ref={sortable.setActivatorNodeRef}
          className="template-chip-handle"
          aria-label={`Drag ${tag.text} to reorder`}
          title="Drag to reorder, or drop onto another category's row to move it there"
          {...sortable.attributes}
          {...sortable.listeners}
        >
          ⠿
        </button>
        {editing ? (
          <ChipEditField text={tag.text} isNew={isNew} onCommit={onFinishEdit} onCancel={onCancelEdit} />
        ) : (
          <button type="button" className="template-chip-text" title="Click to copy this tag" onClick={onCopy}>
            {copied ? "Copied!" : variable ? tag.text : <PlaceholderText text={tag.text} />}
          </button>
        )}
        <button
          type="button"
          className="template-chip-action"
          aria-label={`Edit ${tag.text}`}
          title="Edit tag text (type {name} to make it a variable)"
          onClick={onStartEdit}
        >
          ✎
        </button>
        <button
          type="button"
          className="template-chip-action"
          aria-label={`Remove ${tag.text}`}
          title="Remove"
          onClick={onRemove}
        >
          ✕
        </button>
      </div>
      {tag.translation && (
        <span className="template-chip-translation" title={tag.translation}>
          {tag.translation}
        </span>
      )}
    </div>
  );
}

function ChipEditField({
  text,
  isNew,
  onCommit,
  onCancel,
}: {
  text: string;
  isNew: boolean;
  onCommit: (text: string) => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);
  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    input.focus();
    // A new "{variable}" is named by typing over the word inside the braces.
    if (isNew && variableTagName(text) !== null && text.startsWith("{") && text.endsWith("}")) {
      input.setSelectionRange(1, text.length - 1);
    } else {
      input.select();
    }
    // Only when editing starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const finish = (commit: boolean, value: string) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(value);
    else onCancel();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (isCommitEnter(event)) {
      event.preventDefault();
      finish(true, event.currentTarget.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false, event.currentTarget.value);
    }
  };
  return (
    <input
      ref={ref}
      className="template-chip-input"
      defaultValue={text}
      aria-label="Tag text"
      onKeyDown={onKeyDown}
      onBlur={(event) => finish(true, event.target.value)}
    />
  );
}
