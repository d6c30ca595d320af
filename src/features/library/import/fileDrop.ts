// The window's file drag-and-drop and the open dialog. The host reports
// dragged files as events of its own, with paths the import command takes
// (in a browser the bridge stands in for both; see ipc/bridge).

import { invoke, listen, type UnlistenFn } from "../../../ipc/bridge";

export type FileDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | {
      type: "drop";
      paths: string[];
      /** Dropped addresses that name no file on this machine, as the sender gave them. */
      unreadable: string[];
      position: { x: number; y: number };
    }
  | { type: "leave" };

interface DragPayload {
  paths?: unknown;
  unreadable?: unknown;
  position?: { x?: unknown; y?: unknown };
}

function readTexts(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : [];
}

function readPosition(payload: DragPayload | null | undefined): { x: number; y: number } {
  const x = Number(payload?.position?.x);
  const y = Number(payload?.position?.y);
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

const DRAG_EVENTS = {
  "drag-enter": "enter",
  "drag-over": "over",
  "drag-drop": "drop",
  "drag-leave": "leave",
} as const;

/** Listens to the four drag events; the answered function removes every listener. */
export async function listenFileDrop(handler: (event: FileDropEvent) => void): Promise<UnlistenFn> {
  const removals: UnlistenFn[] = [];
  try {
    for (const [name, type] of Object.entries(DRAG_EVENTS)) {
      removals.push(
        await listen<DragPayload>(name, ({ payload }) => {
          if (type === "leave") handler({ type });
          else if (type === "over") handler({ type, position: readPosition(payload) });
          else if (type === "enter") handler({ type, paths: readTexts(payload?.paths), position: readPosition(payload) });
          else
            handler({
              type,
              paths: readTexts(payload?.paths),
              unreadable: readTexts(payload?.unreadable),
              position: readPosition(payload),
            });
        }),
      );
    }
  } catch (error) {
    for (const remove of removals) remove();
    throw error;
  }
  return () => {
    for (const remove of removals) remove();
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The native open dialog, titled by what it is for: the chosen paths, or null when the user cancels. */
export async function openFileDialog(
  title: string,
  multiple: boolean,
  filters: DialogFilter[],
): Promise<string[] | null> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", { title, multiple, filters });
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? answer : [answer];
}
