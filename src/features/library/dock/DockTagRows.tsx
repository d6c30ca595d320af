import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable } from "@dnd-kit/sortable";
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../../../shared/i18n";
import { categoryLabel, categoryShortLabel } from "../../analysis";
import {
  CATEGORY_ROW_PREFIX,
  categoryKey,
  dropTargetCategory,
  groupByCategory,
  moveItemToCategory,
  OTHER_CATEGORY,
  tagKey,
  variableTagName,
  CategoryMovePacer,
  type BasketItem,
} from "../basket/promptAssembly";
import { categoryChipColors, variableChipColors } from "../tags/chipColors";
import { dragLabel, useDragAccessibility } from "../dragAnnouncements";

export interface DockTagRowsProps {
  items: BasketItem[];
  variableValues: Readonly<Record<string, string>>;
  translations: ReadonlyMap<string, string>;
  showTranslations: boolean;
  /** The id of the new pill whose text field is open, if any. */
  editingId: string | null;
  onCommitEdit: (id: string, text: string) => void;
  onCancelEdit: (id: string) => void;
  onJumpToVariable: (name: string) => void;
  onRemove: (id: string) => void;
  onReplace: (items: BasketItem[]) => void;
  onReorder: (from: number, to: number) => void;
}

function pillColors(item: BasketItem): CSSProperties {
  const isVariable = variableTagName(item.text) !== null;
  const colors = isVariable ? variableChipColors() : categoryChipColors(item.category ?? null);
  return {
    background: colors.bg,
    color: colors.fg,
    borderColor: colors.border,
    borderStyle: isVariable ? "dashed" : "solid",
  };
}

/** Groups are labelled as categories; the uncategorised group as "CUSTOM". */
function groupCategory(key: string): string {
  return key === OTHER_CATEGORY ? "CUSTOM" : key;
}

export function DockTagRows(props: DockTagRowsProps) {
  const { items, onReplace, onReorder } = props;
  const dragAccessibility = useDragAccessibility();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const [activeId, setActiveId] = useState<string | null>(null);
  const kept = useRef<BasketItem[] | null>(null);
  const [pacer] = useState(() => new CategoryMovePacer());
  // Handlers read the latest list, which changes under them while dragging.
  const itemsRef = useRef(items);
  itemsRef.current = items;

  const moveAcrossGroups = (active: string, over: string, throttled: boolean): boolean => {
    const current = itemsRef.current;
    const dragged = current.find((item) => item.id === active);
    const target = dropTargetCategory(current, over);
    if (!dragged || target === null || target === categoryKey(dragged.category)) return false;
    if (!pacer.allow(active, over, Date.now(), throttled)) return true;
    onReplace(moveItemToCategory(current, active, over));
    return true;
  };

  const onDragStart = (event: DragStartEvent) => {
    kept.current = itemsRef.current;
    pacer.reset();
    setActiveId(String(event.active.id));
  };

  const onDragOver = (event: DragOverEvent) => {
    if (!event.over) return;
    moveAcrossGroups(String(event.active.id), String(event.over.id), true);
  };

  const onDragEnd = (event: DragEndEvent) => {
    setActiveId(null);
    kept.current = null;
    const active = String(event.active.id);
    const over = event.over ? String(event.over.id) : null;
    if (over === null || over === active) return;
    if (moveAcrossGroups(active, over, false)) return;
    if (over.startsWith(CATEGORY_ROW_PREFIX)) return;
    const current = itemsRef.current;
    const from = current.findIndex((item) => item.id === active);
    const to = current.findIndex((item) => item.id === over);
    if (from >= 0 && to >= 0 && from !== to) onReorder(from, to);
  };

  const onDragCancel = () => {
    setActiveId(null);
    if (kept.current) onReplace(kept.current);
    kept.current = null;
  };

  const activeItem = activeId ? items.find((item) => item.id === activeId) : undefined;

  return (
    <DndContext
      sensors={sensors}
      accessibility={dragAccessibility}
      collisionDetection={closestCenter}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragEnd={onDragEnd}
      onDragCancel={onDragCancel}
    >
      {groupByCategory(items).map((group) => (
        <CategoryRow key={group.key} groupKey={group.key} groupItems={group.items} {...props} />
      ))}
      {/* On the document body: the dock's backdrop filter and transforms would
          make it the containing block of the fixed overlay, offsetting the
          copy and the rectangle that collisions are measured with. */}
      {createPortal(
        <DragOverlay zIndex={2000}>{activeItem ? <PillFace item={activeItem} {...props} overlay /> : null}</DragOverlay>,
        document.body,
      )}
    </DndContext>
  );
}

function CategoryRow({ groupKey, groupItems, ...props }: DockTagRowsProps & { groupKey: string; groupItems: BasketItem[] }) {
  const { t, locale } = useI18n();
  const category = groupCategory(groupKey);
  const label = categoryLabel(category, t.categories, locale);
  const { setNodeRef } = useDroppable({ id: `${CATEGORY_ROW_PREFIX}${groupKey}`, data: dragLabel(label.display) });
  const dotColor = categoryChipColors(groupKey === OTHER_CATEGORY ? null : groupKey).fg;

  return (
    <div ref={setNodeRef} className="dock-tag-row" data-category={groupKey}>
      <span className="dock-tag-row-label" title={label.display}>
        <span className="dock-tag-row-dot" style={{ background: dotColor }} aria-hidden="true" />
        {categoryShortLabel(category)}
      </span>
      <SortableContext items={groupItems.map((item) => item.id)}>
        <div className="dock-tag-row-pills">
          {groupItems.map((item) => (
            <SortablePill key={item.id} item={item} {...props} />
          ))}
        </div>
      </SortableContext>
    </div>
  );
}

function SortablePill({ item, ...props }: DockTagRowsProps & { item: BasketItem }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: item.id,
    data: dragLabel(item.text),
  });
  const style: CSSProperties = {
    transform: transform ? `translate3d(${transform.x}px, ${transform.y}px, 0)` : undefined,
    transition,
    opacity: isDragging ? 0 : 1,
  };
  return (
    <div ref={setNodeRef} style={style}>
      <PillFace
        item={item}
        {...props}
        handle={
          <button
            type="button"
            ref={setActivatorNodeRef}
            className="dock-pill-handle"
            aria-label="Drag to reorder"
            {...attributes}
            {...listeners}
          >
            ⠿
          </button>
        }
      />
    </div>
  );
}

function PillFace({
  item,
  handle,
  overlay = false,
  variableValues,
  translations,
  showTranslations,
  editingId,
  onCommitEdit,
  onCancelEdit,
  onJumpToVariable,
  onRemove,
}: DockTagRowsProps & { item: BasketItem; handle?: ReactNode; overlay?: boolean }) {
  const { t } = useI18n();
  const name = variableTagName(item.text);
  const value = name === null ? "" : (variableValues[name] ?? "").trim();
  const translation = showTranslations ? translations.get(tagKey(item.text)) : undefined;
  const editing = !overlay && editingId === item.id;

  return (
    <div className={overlay ? "dock-pill dock-pill--overlay" : "dock-pill"} style={pillColors(item)}>
      {handle ?? (
        <span className="dock-pill-handle" aria-hidden="true">
          ⠿
        </span>
      )}
      <span className="dock-pill-body">
        {editing ? (
          <PillEditor item={item} onCommit={onCommitEdit} onCancel={onCancelEdit} />
        ) : name !== null ? (
          <button
            type="button"
            className="dock-pill-variable"
            title={t.promptBasket.variableJumpTitle}
            onClick={() => onJumpToVariable(name)}
          >
            {`{${name}}`}
            {value !== "" && `: ${value}`}
          </button>
        ) : (
          <span className="dock-pill-text">{item.text}</span>
        )}
        {translation && !editing && (
          <span className="dock-pill-translation" title={translation}>
            {translation}
          </span>
        )}
      </span>
      <button
        type="button"
        className="dock-pill-remove"
        aria-label={`Remove ${item.text} from basket`}
        onClick={() => onRemove(item.id)}
      >
        ✕
      </button>
    </div>
  );
}

function PillEditor({
  item,
  onCommit,
  onCancel,
}: {
  item: BasketItem;
  onCommit: (id: string, text: string) => void;
  onCancel: (id: string) => void;
}) {
  const [text, setText] = useState(item.text);
  const ref = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);

  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    input.focus();
    // For a "{name}" slot select the name, so typing replaces it.
    if (/^\{[^{}]*\}$/.test(item.text)) input.setSelectionRange(1, item.text.length - 1);
    else input.select();
  }, [item.text]);

  const commit = () => {
    if (done.current) return;
    done.current = true;
    onCommit(item.id, text);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (event.nativeEvent.isComposing) return;
      commit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      done.current = true;
      onCancel(item.id);
    }
  };

  return (
    <input
      ref={ref}
      className="dock-pill-input"
      style={{ width: 110 }}
      aria-label="Tag text"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={commit}
    />
  );
}
