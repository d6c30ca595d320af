// What a screen reader hears while something is dragged. The drag library
// would read out the internal ids of the dragged item and the drop targets;
// every draggable and droppable here carries its shown name as `label` in its
// data instead, and the announcements read that.

import { useMemo } from "react";
import type { Announcements, DndContextProps } from "@dnd-kit/core";

import { interpolate, useI18n, type Dictionary } from "../../shared/i18n";

/** The data a draggable or droppable carries so that it can be announced by name. */
export interface DragLabel {
  label: string;
}

export const dragLabel = (label: string): DragLabel => ({ label });

type Entity = { data: { current?: unknown } } | null;

function nameOf(entity: Entity, fallback: string): string {
  const label = (entity?.data.current as Partial<DragLabel> | undefined)?.label;
  return typeof label === "string" && label.trim() !== "" ? label : fallback;
}

export function dragAnnouncements(texts: Dictionary["dragAndDrop"]): Announcements {
  const item = (active: Entity) => nameOf(active, texts.item);
  return {
    onDragStart: ({ active }) => interpolate(texts.pickedUp, { item: item(active) }),
    onDragOver: ({ active, over }) =>
      over
        ? interpolate(texts.over, { item: item(active), target: nameOf(over, texts.item) })
        : interpolate(texts.notOver, { item: item(active) }),
    onDragEnd: ({ active, over }) =>
      over
        ? interpolate(texts.droppedOn, { item: item(active), target: nameOf(over, texts.item) })
        : interpolate(texts.dropped, { item: item(active) }),
    onDragCancel: ({ active }) => interpolate(texts.cancelled, { item: item(active) }),
  };
}

/** The `accessibility` setting of a drag context, in the interface language. */
export function useDragAccessibility(): NonNullable<DndContextProps["accessibility"]> {
  const { t } = useI18n();
  const texts = t.dragAndDrop;
  return useMemo(
    () => ({ announcements: dragAnnouncements(texts), screenReaderInstructions: { draggable: texts.instructions } }),
    [texts],
  );
}
