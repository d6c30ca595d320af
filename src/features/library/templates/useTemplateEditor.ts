// The working copy of one template in its editor, and what the editor does
// with it: saving each edit, dragging tags between categories, loading the
// template into the basket, moving, re-assigning and deleting it.

import { useCallback, useMemo, useRef, useState } from "react";
import {
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { sortableKeyboardCoordinates } from "@dnd-kit/sortable";

import { interpolate, useI18n } from "../../../shared/i18n";
import { useCopyFeedback, useInvalidShake, useToast } from "../../../shared/ui";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { categoryLabel } from "../../analysis";
import { useDefaultOnFlag } from "../../preferences";
import {
  categoryKey,
  CategoryMovePacer,
  compileEntries,
  dropTargetCategory,
  moveItemToCategory,
  newItemId,
  usePromptBasket,
  useTemplateBasketLoad,
  type WordJoiner,
} from "../basket";
import { useDataExport } from "../export/useDataExport";
import {
  commitTagEdit,
  dropTag,
  editorSections,
  insertAfterCategory,
  sameTagList,
  sectionCategory,
  tagsUpdate,
  toEditorTags,
  type EditorTag,
} from "./editorTags";
import {
  useDeletePromptTemplate,
  useMovePromptTemplate,
  useSetPromptTemplatePersona,
  useUpdatePromptTemplate,
} from "./templateQueries";
import { useDragAccessibility } from "../dragAnnouncements";

export function useTemplateEditor(template: PromptTemplate, onDeleted: () => void) {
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

  const entries = useMemo(() => compileEntries(tags, {}, joiner), [tags, joiner]);
  const sections = useMemo(() => editorSections(tags, extraCategories), [tags, extraCategories]);

  return {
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
  };
}
