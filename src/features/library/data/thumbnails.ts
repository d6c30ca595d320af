// Thumbnails are made in the background after an import; these helpers tell
// the views when one is ready and remember which thumbnails failed to load,
// so a card can fall back to the original until a fresh one arrives.

import { useSyncExternalStore } from "react";
import { listen, type UnlistenFn } from "../../../ipc/bridge";

export const THUMBNAIL_READY_EVENT = "source-image-thumbnail-ready";
export const THUMBNAILS_READY_EVENT = "source-image-thumbnails-ready";

/**
 * Listens for both thumbnail events and reports the ids they carry. If the
 * second registration fails, the first listener is removed and the error is
 * passed on, so nothing is left half-registered.
 */
export async function listenThumbnailReady(
  callback: (sourceImageIds: string[]) => void,
): Promise<UnlistenFn> {
  const removeSingle = await listen<{ sourceImageId?: unknown }>(THUMBNAIL_READY_EVENT, (event) => {
    const id = event.payload?.sourceImageId;
    if (typeof id === "string") callback([id]);
  });
  let removeBatch: UnlistenFn;
  try {
    removeBatch = await listen<{ sourceImageIds?: unknown }>(THUMBNAILS_READY_EVENT, (event) => {
      const ids = event.payload?.sourceImageIds;
      if (Array.isArray(ids)) callback(ids.filter((id): id is string => typeof id === "string"));
    });
  } catch (error) {
    removeSingle();
    throw error;
  }
  return () => {
    removeSingle();
    removeBatch();
  };
}

// --- failed thumbnails -------------------------------------------------------

const failedThumbnails = new Set<string>();
const watchers = new Map<string, Set<() => void>>();

function notify(id: string): void {
  const set = watchers.get(id);
  if (!set) return;
  for (const watcher of [...set]) watcher();
}

export function markThumbnailFailed(id: string): void {
  if (failedThumbnails.has(id)) return;
  failedThumbnails.add(id);
  notify(id);
}

export function clearThumbnailFailures(ids: readonly string[]): void {
  for (const id of ids) {
    if (failedThumbnails.delete(id)) notify(id);
  }
}

export function isThumbnailFailed(id: string): boolean {
  return failedThumbnails.has(id);
}

export function watchThumbnailFailure(id: string, watcher: () => void): () => void {
  let set = watchers.get(id);
  if (!set) {
    set = new Set();
    watchers.set(id, set);
  }
  set.add(watcher);
  return () => {
    const current = watchers.get(id);
    if (!current) return;
    current.delete(watcher);
    if (current.size === 0) watchers.delete(id);
  };
}

/** The number of ids someone is watching (for tests of the clean-up). */
export function watchedThumbnailCount(): number {
  return watchers.size;
}

/** Whether the thumbnail of this image failed to load since the window opened. */
export function useThumbnailFailed(id: string): boolean {
  return useSyncExternalStore(
    (onChange) => watchThumbnailFailure(id, onChange),
    () => failedThumbnails.has(id),
    () => failedThumbnails.has(id),
  );
}
