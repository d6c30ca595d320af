import { closestCenter, DndContext } from "@dnd-kit/core";

import { useI18n } from "../../../shared/i18n";
import { TrashIcon, isCommitEnter } from "../../../shared/ui";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { compilePrompt, FillVariablesDialog } from "../basket";
import { WordJoinerPicker } from "../dock/PromptDock";
import { FolderPicker } from "../folders/FolderPicker";
import { DownloadIcon } from "../folders/icons";
import { extraCategoryToAdd, NEW_VARIABLE_TEXT, sectionCategory } from "./editorTags";
import { PersonaPicker } from "./PersonaPicker";
import { PlaceholderText } from "./PlaceholderText";
import { BasketChoiceDialog, ConfirmDeleteTemplateDialog, PasteTagsDialog } from "./TemplateDialogs";
import { formatLocalStamp } from "./templateFormat";
import "./templates.css";
import { NewCategoryField, TitleField } from "./TemplateEditorFields";
import { CategorySection } from "./TemplateTagSections";
import { useTemplateEditor } from "./useTemplateEditor";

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
  const {
    id,
    title,
    setTitle,
    titleShake,
    commitTitle,
    note,
    setNote,
    commitNote,
    tags,
    joiner,
    setJoiner,
    extraCategories,
    setExtraCategories,
    editing,
    setEditing,
    newCategoryOpen,
    setNewCategoryOpen,
    dialog,
    setDialog,
    fullLabel,
    addTag,
    finishEdit,
    cancelEdit,
    removeTag,
    addPasted,
    dragAccessibility,
    sensors,
    onDragStart,
    onDragOver,
    onDragEnd,
    onDragCancel,
    addToBasket,
    basketLoad,
    changeFolder,
    changePersona,
    confirmDelete,
    remove,
    exportTemplates,
    exporting,
    showTranslations,
    copy,
    isCopied,
    entries,
    sections,
  } = useTemplateEditor(template, onDeleted);
  const { t } = useI18n();
  const texts = t.promptTemplates;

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
