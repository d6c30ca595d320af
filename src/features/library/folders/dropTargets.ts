import type { PromptTemplate } from "../../../ipc/bindings.generated";
import type { TemplateTree } from "./tree";

export const DRAG_TEMPLATE_PREFIX = "drag-template:";
export const DROP_TEMPLATE_PREFIX = "drop-template:";
export const DROP_FOLDER_PREFIX = "drop-folder:";
export const DROP_ROOT_ZONE = "drop-root-zone";
export const DROP_ROOT_LIST = "drop-root-list";

/** Where a drop lands: a folder id, null for the top level, undefined for no target. */
export function dropDestination(
  overId: string | null | undefined,
  tree: TemplateTree,
  templatesById: ReadonlyMap<string, PromptTemplate>,
): string | null | undefined {
  if (!overId) return undefined;
  if (overId === DROP_ROOT_ZONE || overId === DROP_ROOT_LIST) return null;
  if (overId.startsWith(DROP_FOLDER_PREFIX)) {
    const id = overId.slice(DROP_FOLDER_PREFIX.length);
    return tree.nodesById.has(id) ? id : undefined;
  }
  if (overId.startsWith(DROP_TEMPLATE_PREFIX)) {
    const template = templatesById.get(overId.slice(DROP_TEMPLATE_PREFIX.length));
    if (!template) return undefined;
    return effectiveFolderId(tree, template.folderId);
  }
  return undefined;
}

/** A template's place as the tree shows it: a missing folder counts as the top level. */
export function effectiveFolderId(tree: TemplateTree, folderId: string | null): string | null {
  return folderId !== null && tree.nodesById.has(folderId) ? folderId : null;
}
