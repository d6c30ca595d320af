// A template's tags as the editor shows them: one section per category, each
// tag a chip that can be dragged, copied, edited in place or removed.

import { useEffect, useRef, type CSSProperties, type KeyboardEvent } from "react";
import { useDroppable } from "@dnd-kit/core";
import { rectSortingStrategy, SortableContext, useSortable } from "@dnd-kit/sortable";

import { isCommitEnter } from "../../../shared/ui";
import { categoryShortLabel } from "../../analysis";
import { categoryChipColors, variableChipColors } from "../../preferences";
import { CATEGORY_ROW_PREFIX, isVariableTag, variableTagName } from "../basket";
import { sectionCategory, type EditorSection, type EditorTag } from "./editorTags";
import { PlaceholderText } from "./PlaceholderText";
import { dragLabel } from "../dragAnnouncements";

function chipStyle(tag: EditorTag): CSSProperties {
  const colors = isVariableTag(tag.text) ? variableChipColors() : categoryChipColors(tag.category ?? null);
  return { "--chip-bg": colors.bg, "--chip-fg": colors.fg, "--chip-border": colors.border } as CSSProperties;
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

export function CategorySection({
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
