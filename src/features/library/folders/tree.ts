// The template folder tree: built from the flat folder and template lists,
// which may come from several devices and so may name missing parents or
// even form cycles. Everything here is pure so the panel, the pickers and the
// dialogs share one idea of where a folder sits.
import type { PromptTemplate, TemplateFolder } from "../../../ipc/bindings.generated";

export const MAX_FOLDER_DEPTH = 8;
export const MAX_FOLDER_NAME_LENGTH = 80;
export const DEFAULT_FOLDER_NAME = "New Folder";

export type TemplateSortOrder = "latest" | "name";

export interface FolderNode {
  folder: TemplateFolder;
  /** The resolved parent (null = top level), which may differ from `folder.parentId`. */
  parentId: string | null;
  children: FolderNode[];
  templates: PromptTemplate[];
  /** Number of folders on the path; a top-level folder has depth 1. */
  depth: number;
  /** 1 for a leaf, else 1 + the greatest height of its children. */
  height: number;
  /** Templates in the whole subtree. */
  count: number;
  /** "/" + names from the top level down, joined with "/". */
  path: string;
}

export interface TemplateTree {
  roots: FolderNode[];
  rootTemplates: PromptTemplate[];
  nodesById: Map<string, FolderNode>;
}

const naturalCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Natural, case- and accent-insensitive order: "Folder 2" before "Folder 10". */
export function naturalCompare(a: string, b: string): number {
  return naturalCollator.compare(a, b);
}

function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Newest change first, then newest creation. */
export function compareTemplatesByDate(a: PromptTemplate, b: PromptTemplate): number {
  return textOrder(b.updatedAt, a.updatedAt) || textOrder(b.createdAt, a.createdAt);
}

export function sortTemplates(
  templates: readonly PromptTemplate[],
  order: TemplateSortOrder,
): PromptTemplate[] {
  const copy = [...templates];
  if (order === "name") copy.sort((a, b) => naturalCompare(a.title, b.title));
  else copy.sort(compareTemplatesByDate);
  return copy;
}

/**
 * Each live folder's parent: its `parentId` when that names another live
 * folder, else the top level. Cycles are broken deterministically: walking up
 * from each folder in ascending id order, a folder whose walk returns to
 * itself becomes top level.
 */
export function resolveFolderParents(folders: readonly TemplateFolder[]): Map<string, string | null> {
  const live = folders.filter((folder) => !folder.isDeleted);
  const liveIds = new Set(live.map((folder) => folder.id));
  const parents = new Map<string, string | null>();
  for (const folder of live) {
    const parent = folder.parentId;
    parents.set(folder.id, parent !== null && parent !== folder.id && liveIds.has(parent) ? parent : null);
  }
  const ids = [...liveIds].sort(textOrder);
  for (const id of ids) {
    const seen = new Set([id]);
    let current = parents.get(id) ?? null;
    while (current !== null) {
      if (current === id) {
        parents.set(id, null);
        break;
      }
      if (seen.has(current)) break;
      seen.add(current);
      current = parents.get(current) ?? null;
    }
  }
  return parents;
}

export function buildTemplateTree(
  folders: readonly TemplateFolder[],
  templates: readonly PromptTemplate[],
  order: TemplateSortOrder = "latest",
): TemplateTree {
  const parents = resolveFolderParents(folders);
  const nodesById = new Map<string, FolderNode>();
  for (const folder of folders) {
    if (folder.isDeleted || !parents.has(folder.id)) continue;
    nodesById.set(folder.id, {
      folder,
      parentId: parents.get(folder.id) ?? null,
      children: [],
      templates: [],
      depth: 1,
      height: 1,
      count: 0,
      path: "/",
    });
  }
  const roots: FolderNode[] = [];
  for (const node of nodesById.values()) {
    const parent = node.parentId === null ? undefined : nodesById.get(node.parentId);
    if (parent) parent.children.push(node);
    else roots.push(node);
  }
  const rootTemplates: PromptTemplate[] = [];
  for (const template of templates) {
    if (template.isDeleted) continue;
    const node = template.folderId === null ? undefined : nodesById.get(template.folderId);
    if (node) node.templates.push(template);
    else rootTemplates.push(template);
  }

  const byName = (a: FolderNode, b: FolderNode) =>
    naturalCompare(a.folder.name, b.folder.name) || textOrder(a.folder.id, b.folder.id);
  // Depth-first pass from the roots: sorts every level and fills depth, path,
  // height and count. Parents were resolved without cycles, so it ends.
  const finish = (node: FolderNode, depth: number, parentPath: string): void => {
    node.depth = depth;
    node.path = parentPath === "/" ? `/${node.folder.name}` : `${parentPath}/${node.folder.name}`;
    node.children.sort(byName);
    node.templates = sortTemplates(node.templates, order);
    let height = 0;
    let count = node.templates.length;
    for (const child of node.children) {
      finish(child, depth + 1, node.path);
      height = Math.max(height, child.height);
      count += child.count;
    }
    node.height = height + 1;
    node.count = count;
  };
  roots.sort(byName);
  for (const root of roots) finish(root, 1, "/");
  return { roots, rootTemplates: sortTemplates(rootTemplates, order), nodesById };
}

/** The folders from the top level down to `folderId` (empty for the top level or an unknown id). */
export function folderAncestry(tree: TemplateTree, folderId: string | null): FolderNode[] {
  const chain: FolderNode[] = [];
  let node = folderId === null ? undefined : tree.nodesById.get(folderId);
  while (node) {
    chain.push(node);
    node = node.parentId === null ? undefined : tree.nodesById.get(node.parentId);
  }
  return chain.reverse();
}

/** The path shown for a place: "/" for the top level or a folder missing from the tree. */
export function folderPath(tree: TemplateTree, folderId: string | null): string {
  const node = folderId === null ? undefined : tree.nodesById.get(folderId);
  return node ? node.path : "/";
}

/** The folders directly at a place (null = top level). */
export function childFolders(tree: TemplateTree, parentId: string | null): FolderNode[] {
  if (parentId === null) return tree.roots;
  return tree.nodesById.get(parentId)?.children ?? [];
}

export function collectSubtreeIds(node: FolderNode, into: Set<string> = new Set()): Set<string> {
  into.add(node.folder.id);
  for (const child of node.children) collectSubtreeIds(child, into);
  return into;
}

// ---- Persona filter ----------------------------------------------------------

export const PERSONA_FILTER_ALL = "__all__";
export const PERSONA_FILTER_NONE = "__none__";

/** A filter value that is neither special nor a listed persona counts as all. */
export function effectivePersonaFilter(value: string, personaIds: ReadonlySet<string>): string {
  if (value === PERSONA_FILTER_ALL || value === PERSONA_FILTER_NONE) return value;
  return personaIds.has(value) ? value : PERSONA_FILTER_ALL;
}

export function templateMatchesPersonaFilter(
  template: PromptTemplate,
  filter: string,
  personaIds: ReadonlySet<string>,
): boolean {
  if (filter === PERSONA_FILTER_ALL) return true;
  if (filter === PERSONA_FILTER_NONE) {
    return template.personaId === null || !personaIds.has(template.personaId);
  }
  return template.personaId === filter;
}

/**
 * The tree with only the kept templates; with a filter in effect, folders
 * without a kept template anywhere below them are left out.
 */
export function filterTreeByPersona(
  folders: readonly TemplateFolder[],
  templates: readonly PromptTemplate[],
  order: TemplateSortOrder,
  filterValue: string,
  personaIds: ReadonlySet<string>,
): TemplateTree {
  const filter = effectivePersonaFilter(filterValue, personaIds);
  if (filter === PERSONA_FILTER_ALL) return buildTemplateTree(folders, templates, order);
  const kept = templates.filter((template) => templateMatchesPersonaFilter(template, filter, personaIds));
  const full = buildTemplateTree(folders, kept, order);
  const nodesById = new Map<string, FolderNode>();
  const prune = (nodes: FolderNode[]): FolderNode[] =>
    nodes
      .filter((node) => node.count > 0)
      .map((node) => {
        node.children = prune(node.children);
        nodesById.set(node.folder.id, node);
        return node;
      });
  return { roots: prune(full.roots), rootTemplates: full.rootTemplates, nodesById };
}

// ---- Rows ---------------------------------------------------------------------

export type TreeRow =
  | { kind: "folder"; node: FolderNode; level: number }
  | { kind: "template"; template: PromptTemplate; level: number };

/** Rows in tree order: at each level the folders (each followed by its open contents), then the templates. */
export function visibleTreeRows(tree: TemplateTree, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: FolderNode[], templates: PromptTemplate[], level: number) => {
    for (const node of nodes) {
      rows.push({ kind: "folder", node, level });
      if (expanded.has(node.folder.id)) walk(node.children, node.templates, level + 1);
    }
    for (const template of templates) rows.push({ kind: "template", template, level });
  };
  walk(tree.roots, tree.rootTemplates, 0);
  return rows;
}

export interface SearchResults {
  folders: FolderNode[];
  templates: { template: PromptTemplate; path: string }[];
}

/** Flat search over folder names and template titles, ignoring case. */
export function searchTree(tree: TemplateTree, text: string, order: TemplateSortOrder): SearchResults {
  const needle = text.trim().toLowerCase();
  if (needle === "") return { folders: [], templates: [] };
  const folders = [...tree.nodesById.values()]
    .filter((node) => node.folder.name.toLowerCase().includes(needle))
    .sort((a, b) => a.path.localeCompare(b.path));
  const all: PromptTemplate[] = [...tree.rootTemplates];
  for (const node of tree.nodesById.values()) all.push(...node.templates);
  const matching = all.filter((template) => template.title.toLowerCase().includes(needle));
  if (order === "name") matching.sort((a, b) => a.title.localeCompare(b.title));
  else matching.sort(compareTemplatesByDate);
  return {
    folders,
    templates: matching.map((template) => ({ template, path: folderPath(tree, template.folderId) })),
  };
}

// ---- Checks --------------------------------------------------------------------

export type FolderNameProblem = "folderNameRequired" | "folderNameTooLong" | "folderNameInvalidChars";

// Slash, backslash and the C0 and C1 control characters.
// eslint-disable-next-line no-control-regex
const FORBIDDEN_NAME_CHARS = /[/\\\u0000-\u001F\u007F-\u009F]/;

/** Code points, not UTF-16 units: an emoji counts once. */
export function codePointLength(text: string): number {
  return [...text].length;
}

export function checkFolderName(name: string): { name: string; problem: FolderNameProblem | null } {
  const trimmed = name.trim();
  if (trimmed === "") return { name: trimmed, problem: "folderNameRequired" };
  if (codePointLength(trimmed) > MAX_FOLDER_NAME_LENGTH) return { name: trimmed, problem: "folderNameTooLong" };
  if (FORBIDDEN_NAME_CHARS.test(trimmed)) return { name: trimmed, problem: "folderNameInvalidChars" };
  return { name: trimmed, problem: null };
}

/** Folders the given folder may not move into: itself, its subtree, and places too deep for it. */
export function forbiddenMoveTargets(tree: TemplateTree, folderId: string): Set<string> {
  const node = tree.nodesById.get(folderId);
  if (!node) return new Set();
  const forbidden = collectSubtreeIds(node);
  for (const other of tree.nodesById.values()) {
    if (other.depth + node.height > MAX_FOLDER_DEPTH) forbidden.add(other.folder.id);
  }
  return forbidden;
}

/** "New Folder", or "New Folder N" with the first free N from 2 at that place. */
export function defaultFolderName(tree: TemplateTree, parentId: string | null): string {
  const taken = new Set(childFolders(tree, parentId).map((node) => node.folder.name.toLowerCase()));
  if (!taken.has(DEFAULT_FOLDER_NAME.toLowerCase())) return DEFAULT_FOLDER_NAME;
  for (let n = 2; ; n += 1) {
    const candidate = `${DEFAULT_FOLDER_NAME} ${n}`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}

export function nameTakenAt(
  tree: TemplateTree,
  parentId: string | null,
  name: string,
  exceptId?: string,
): boolean {
  const lower = name.toLowerCase();
  return childFolders(tree, parentId).some(
    (node) => node.folder.id !== exceptId && node.folder.name.toLowerCase() === lower,
  );
}

export type FolderChangeStep =
  | { kind: "rename"; name: string }
  | { kind: "move"; parentId: string | null };

export type FolderChangePlan =
  | { ok: true; steps: FolderChangeStep[] }
  | {
      ok: false;
      problem: FolderNameProblem | "folderNotFound" | "folderMoveInvalid" | "folderNameTaken";
      name?: string;
    };

/**
 * Validates a settings change and orders its steps. When the folder both
 * moves and is renamed to a name a sibling at its old place already has,
 * it moves first, so neither step meets a clash on its own.
 */
export function planFolderChange(
  tree: TemplateTree,
  folderId: string,
  newName: string,
  newParentId: string | null,
): FolderChangePlan {
  const node = tree.nodesById.get(folderId);
  if (!node) return { ok: false, problem: "folderNotFound" };
  const checked = checkFolderName(newName);
  if (checked.problem) return { ok: false, problem: checked.problem };
  const name = checked.name;
  const placeChanged = newParentId !== node.parentId;
  if (placeChanged && newParentId !== null && forbiddenMoveTargets(tree, folderId).has(newParentId)) {
    return { ok: false, problem: "folderMoveInvalid" };
  }
  if (placeChanged && newParentId !== null && !tree.nodesById.has(newParentId)) {
    return { ok: false, problem: "folderNotFound" };
  }
  if (nameTakenAt(tree, newParentId, name, folderId)) {
    return { ok: false, problem: "folderNameTaken", name };
  }
  const nameChanged = name !== node.folder.name;
  const steps: FolderChangeStep[] = [];
  if (nameChanged && placeChanged) {
    if (nameTakenAt(tree, node.parentId, name, folderId)) {
      steps.push({ kind: "move", parentId: newParentId }, { kind: "rename", name });
    } else {
      steps.push({ kind: "rename", name }, { kind: "move", parentId: newParentId });
    }
  } else if (nameChanged) {
    steps.push({ kind: "rename", name });
  } else if (placeChanged) {
    steps.push({ kind: "move", parentId: newParentId });
  }
  return { ok: true, steps };
}
