import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";

import { interpolate, useI18n } from "../../../shared/i18n";
import { OverlayScrollbar, useToast } from "../../../shared/ui";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { categoryLabel } from "../../analysis";
import { categoryChipColors } from "../../preferences";
import { categoryKey, OTHER_CATEGORY } from "../basket";
import { usePersonas } from "../data";
import { useDataExport } from "../export/useDataExport";
import { SegmentedSwitch } from "../templates/SegmentedSwitch";
import { useMovePromptTemplate, usePromptTemplates } from "../templates/templateQueries";
import { formatLocalStamp, formatShortLocalStamp, templateCountSummary } from "../templates/templateFormat";
import {
  DRAG_TEMPLATE_PREFIX,
  DROP_FOLDER_PREFIX,
  DROP_ROOT_LIST,
  DROP_ROOT_ZONE,
  DROP_TEMPLATE_PREFIX,
  dropDestination,
  effectiveFolderId,
} from "./dropTargets";
import { FolderSettingsDialog, NewFolderDialog } from "./FolderDialogs";
import { useTemplateFolders } from "./folderQueries";
import { PencilIcon } from "../../../shared/ui";
import { DownloadIcon, FolderIcon, FolderPlusIcon, TemplateIcon, ChevronIcon } from "./icons";
import { PersonaFilterSelect } from "./PersonaFilterSelect";
import {
  buildTemplateTree,
  filterTreeByPersona,
  folderAncestry,
  folderPath,
  PERSONA_FILTER_ALL,
  searchTree,
  visibleTreeRows,
  type FolderNode,
  type TemplateSortOrder,
} from "./tree";
import "./folders.css";
import { dragLabel, useDragAccessibility } from "../dragAnnouncements";

const MAX_CARD_DOTS = 6;
const NARROW_CARD_WIDTH = 250;

/** The width a template card gets in a panel of the given width at a tree level. */
function cardWidth(panelWidth: number, level: number): number {
  // Panel padding, row indent, template icon and gaps.
  return panelWidth - 52 - level * 20;
}

type Dialog = { kind: "new"; parentId: string | null } | { kind: "settings"; folderId: string } | null;

// The list area counts only when the pointer is over nothing more specific.
const collisionDetection: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const specific = hits.filter((hit) => hit.id !== DROP_ROOT_LIST);
  return specific.length > 0 ? specific : hits;
};

export interface TemplateListPanelProps {
  selectedTemplateId: string | null;
  onSelectTemplate: (id: string) => void;
  onNewTemplate: () => void;
  /** The panel's width, so cards can switch to the short date when narrow. */
  width: number;
}

export function TemplateListPanel({ selectedTemplateId, onSelectTemplate, onNewTemplate, width }: TemplateListPanelProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const { showToast } = useToast();
  const templatesQuery = usePromptTemplates();
  const foldersQuery = useTemplateFolders();
  const personas = usePersonas().data;
  const move = useMovePromptTemplate();
  const { exportTemplates, busy: exporting } = useDataExport();

  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<TemplateSortOrder>("latest");
  const [personaFilter, setPersonaFilter] = useState(PERSONA_FILTER_ALL);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [dragged, setDragged] = useState<PromptTemplate | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null | undefined>(undefined);
  const listRef = useRef<HTMLDivElement | null>(null);
  const focusFolderRef = useRef<string | null>(null);

  const templates = templatesQuery.data;
  const folders = foldersQuery.data;
  const isLoading = templatesQuery.isLoading || foldersQuery.isLoading;
  const personaIds = useMemo(() => new Set((personas ?? []).map((p) => p.id)), [personas]);

  // The unfiltered tree serves the dialogs and the drop targets; the filtered
  // one is what the list shows.
  const fullTree = useMemo(() => buildTemplateTree(folders ?? [], templates ?? [], sort), [folders, templates, sort]);
  const tree = useMemo(
    () => filterTreeByPersona(folders ?? [], templates ?? [], sort, personaFilter, personaIds),
    [folders, templates, sort, personaFilter, personaIds],
  );
  const templatesById = useMemo(() => new Map((templates ?? []).map((tpl) => [tpl.id, tpl])), [templates]);

  const expandChain = useCallback(
    (folderId: string | null, includeSelf = true) => {
      const chain = folderAncestry(fullTree, folderId).map((node) => node.folder.id);
      if (!includeSelf) chain.pop();
      if (chain.length === 0) return;
      setExpanded((current) => {
        if (chain.every((id) => current.has(id))) return current;
        const next = new Set(current);
        for (const id of chain) next.add(id);
        return next;
      });
    },
    [fullTree],
  );

  // Opening a template (from the list, creation or elsewhere) reveals its folder.
  const selectedFolderOfTemplate = selectedTemplateId ? templatesById.get(selectedTemplateId)?.folderId ?? null : null;
  useEffect(() => {
    if (selectedTemplateId) expandChain(selectedFolderOfTemplate);
    // Only a change of the selected template should expand.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedTemplateId, selectedFolderOfTemplate]);

  // A new persona filter shows the whole pruned tree open.
  const lastFilter = useRef(personaFilter);
  useEffect(() => {
    if (lastFilter.current === personaFilter) return;
    lastFilter.current = personaFilter;
    setExpanded(new Set(tree.nodesById.keys()));
  }, [personaFilter, tree]);

  useEffect(() => {
    const id = focusFolderRef.current;
    if (!id || search.trim() !== "") return;
    focusFolderRef.current = null;
    const row = listRef.current?.querySelector<HTMLElement>(`[data-folder-id="${CSS.escape(id)}"]`);
    row?.scrollIntoView({ block: "nearest" });
    row?.focus();
  });

  const searching = search.trim() !== "";
  const rows = useMemo(() => (searching ? [] : visibleTreeRows(tree, expanded)), [searching, tree, expanded]);
  const results = useMemo(() => (searching ? searchTree(tree, search, sort) : null), [searching, tree, search, sort]);

  const toggleFolder = (id: string) => {
    setSelectedFolderId(id);
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  const revealFolder = (id: string) => {
    setSearch("");
    setSelectedFolderId(id);
    expandChain(id, false);
    focusFolderRef.current = id;
  };

  const selectTemplate = (id: string) => {
    setSelectedFolderId(null);
    onSelectTemplate(id);
  };

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const dragAccessibility = useDragAccessibility();

  const onDragStart = (event: DragStartEvent) => {
    const id = String(event.active.id).slice(DRAG_TEMPLATE_PREFIX.length);
    setDragged(templatesById.get(id) ?? null);
    setDropTarget(undefined);
  };
  const onDragOver = (event: DragOverEvent) => {
    setDropTarget(dropDestination(event.over ? String(event.over.id) : null, fullTree, templatesById));
  };
  const endDrag = () => {
    setDragged(null);
    setDropTarget(undefined);
  };
  const onDragEnd = async (event: DragEndEvent) => {
    const template = dragged;
    endDrag();
    if (!template) return;
    const destination = dropDestination(event.over ? String(event.over.id) : null, fullTree, templatesById);
    if (destination === undefined) return;
    if (destination === effectiveFolderId(fullTree, template.folderId)) return;
    try {
      await move.mutateAsync({ id: template.id, folderId: destination });
      expandChain(destination);
      showToast(
        interpolate(texts.movedTemplate, { title: template.title, path: folderPath(fullTree, destination) }),
        "info",
      );
    } catch (error) {
      showToast(userFacingErrorText(error, texts.moveFailed), "error");
    }
  };

  const libraryEmpty = (templates?.length ?? 0) === 0 && (folders?.length ?? 0) === 0;
  let message: string | null = null;
  if (isLoading) message = texts.loading;
  else if (searching && results && results.folders.length === 0 && results.templates.length === 0) {
    message = texts.noSearchResults;
  } else if (libraryEmpty) message = texts.noTemplatesYet;
  else if (!searching && tree.roots.length === 0 && tree.rootTemplates.length === 0) {
    message = texts.noPersonaMatches;
  }

  const settingsFolderExists = dialog?.kind === "settings" && fullTree.nodesById.has(dialog.folderId);

  return (
    <div className="template-list-panel">
      <div className="template-list-toolbar">
        <button type="button" className="tpl-btn tpl-btn-accent template-list-new" onClick={onNewTemplate}>
          + New Template
        </button>
        <button
          type="button"
          className="tpl-btn"
          title={selectedFolderId ? texts.newFolderInSelectedTooltip : texts.newFolderTooltip}
          aria-label={texts.newFolder}
          onClick={() =>
            setDialog({
              kind: "new",
              parentId: selectedFolderId && fullTree.nodesById.has(selectedFolderId) ? selectedFolderId : null,
            })
          }
        >
          <FolderPlusIcon />
          <span>{texts.newFolder}</span>
        </button>
        <button
          type="button"
          className="tpl-btn"
          title={t.dataExport.exportTemplatesTitle}
          aria-label={t.dataExport.exportTemplatesTitle}
          disabled={exporting}
          onClick={() => void exportTemplates()}
        >
          <DownloadIcon />
          <span>{t.dataExport.exportTemplates}</span>
        </button>
      </div>
      <div className="template-list-filters">
        <PersonaFilterSelect
          value={personaFilter}
          onChange={setPersonaFilter}
          label={texts.personaFilterLabel}
          allLabel={texts.personaFilterAll}
          noneLabel={texts.personaFilterNone}
        />
        <input
          className="tpl-input template-list-search"
          type="search"
          value={search}
          placeholder={texts.searchPlaceholder}
          aria-label={texts.searchPlaceholder}
          onChange={(event) => setSearch(event.target.value)}
        />
      </div>
      <SegmentedSwitch
        value={sort}
        onChange={setSort}
        options={[
          { value: "latest", label: "Latest" },
          { value: "name", label: "Name" },
        ]}
      />
      <DndContext
        sensors={sensors}
        accessibility={dragAccessibility}
        collisionDetection={collisionDetection}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragEnd={(event) => void onDragEnd(event)}
        onDragCancel={endDrag}
      >
        <RootListArea
          listRef={listRef}
          dragging={dragged !== null}
          overlay={dragged && <RootDropZone label={texts.dropToRoot} active={dropTarget === null} />}
        >
          {message && <p className="template-list-message">{message}</p>}
          {!message && results && (
            <div role="list" aria-label="Templates" className="template-list-results">
              {results.folders.map((node) => (
                <SearchFolderRow key={node.folder.id} node={node} onOpen={() => revealFolder(node.folder.id)} />
              ))}
              {results.templates.map(({ template, path }) => (
                <TemplateRow
                  key={template.id}
                  template={template}
                  level={0}
                  path={path}
                  narrow={cardWidth(width, 0) < NARROW_CARD_WIDTH}
                  selected={template.id === selectedTemplateId}
                  dimmed={dragged?.id === template.id}
                  onSelect={selectTemplate}
                />
              ))}
            </div>
          )}
          {!message && !results && (
            <div role="tree" aria-label="Templates" className="template-list-tree">
              {rows.map((row) =>
                row.kind === "folder" ? (
                  <FolderRow
                    key={row.node.folder.id}
                    node={row.node}
                    level={row.level}
                    expanded={expanded.has(row.node.folder.id)}
                    selected={selectedFolderId === row.node.folder.id}
                    dropActive={dropTarget === row.node.folder.id}
                    onToggle={toggleFolder}
                    onSettings={(id) => {
                      setSelectedFolderId(id);
                      setDialog({ kind: "settings", folderId: id });
                    }}
                  />
                ) : (
                  <TemplateRow
                    key={row.template.id}
                    template={row.template}
                    level={row.level}
                    narrow={cardWidth(width, row.level) < NARROW_CARD_WIDTH}
                    selected={row.template.id === selectedTemplateId}
                    dimmed={dragged?.id === row.template.id}
                    onSelect={selectTemplate}
                  />
                ),
              )}
            </div>
          )}
        </RootListArea>
        <DragOverlay dropAnimation={null}>
          {dragged ? <div className="template-drag-preview">{dragged.title}</div> : null}
        </DragOverlay>
      </DndContext>

      {dialog?.kind === "new" && (
        <NewFolderDialog
          tree={fullTree}
          parentId={dialog.parentId}
          onClose={() => setDialog(null)}
          onCreated={(folderId, parentId) => {
            expandChain(parentId);
            setSelectedFolderId(folderId);
          }}
        />
      )}
      {dialog?.kind === "settings" && settingsFolderExists && (
        <FolderSettingsDialog
          tree={fullTree}
          folderId={dialog.folderId}
          onClose={() => setDialog(null)}
          onMoved={(parentId) => expandChain(parentId)}
          onDeleted={() => setSelectedFolderId(null)}
        />
      )}
    </div>
  );
}

function RootListArea({
  listRef,
  dragging,
  overlay,
  children,
}: {
  listRef: RefObject<HTMLDivElement | null>;
  dragging: boolean;
  /** Drawn over the controls above the list, so that showing it moves no row. */
  overlay?: ReactNode;
  children: ReactNode;
}) {
  const { t } = useI18n();
  const { setNodeRef } = useDroppable({ id: DROP_ROOT_LIST, data: dragLabel(t.promptTemplates.dropToRoot) });
  return (
    <div className="template-list-scroll-wrap">
      {overlay}
      <div
        className="template-list-scroll"
        data-dragging={dragging}
        ref={(element) => {
          listRef.current = element;
          setNodeRef(element);
        }}
      >
        {children}
      </div>
      <OverlayScrollbar targetRef={listRef} />
    </div>
  );
}

function RootDropZone({ label, active }: { label: string; active: boolean }) {
  const { setNodeRef } = useDroppable({ id: DROP_ROOT_ZONE, data: dragLabel(label) });
  return (
    <div ref={setNodeRef} className="template-root-drop-zone" data-active={active}>
      {label}
    </div>
  );
}

interface FolderRowProps {
  node: FolderNode;
  level: number;
  expanded: boolean;
  selected: boolean;
  dropActive: boolean;
  onToggle: (id: string) => void;
  onSettings: (id: string) => void;
}

const FolderRow = memo(function FolderRow({ node, level, expanded, selected, dropActive, onToggle, onSettings }: FolderRowProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const id = node.folder.id;
  const { setNodeRef } = useDroppable({ id: `${DROP_FOLDER_PREFIX}${id}`, data: dragLabel(node.folder.name) });
  return (
    <div
      ref={setNodeRef}
      role="treeitem"
      aria-expanded={expanded}
      aria-selected={selected}
      aria-level={level + 1}
      tabIndex={0}
      data-folder-id={id}
      className="template-folder-row"
      data-selected={selected}
      data-drop-active={dropActive}
      style={{ paddingLeft: 6 + level * 20 }}
      onClick={() => onToggle(id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onToggle(id);
        }
      }}
    >
      <TreeGuides level={level} />
      <ChevronIcon open={expanded} />
      <FolderIcon open={expanded} />
      <span className="template-folder-name" title={node.folder.name}>
        {node.folder.name}
      </span>
      <span className="template-folder-count">{node.count}</span>
      <button
        type="button"
        className="template-folder-edit"
        aria-label={interpolate(texts.folderSettingsAria, { name: node.folder.name })}
        title={texts.folderSettingsTooltip}
        onClick={(event) => {
          event.stopPropagation();
          onSettings(id);
        }}
      >
        <PencilIcon size={13} strokeWidth={1.8} />
      </button>
    </div>
  );
});

function TreeGuides({ level }: { level: number }) {
  if (level === 0) return null;
  return (
    <span className="tree-guides" aria-hidden="true">
      {Array.from({ length: level }, (_, i) => (
        <span key={i} className="tree-guide" style={{ left: 14 + i * 20 }} />
      ))}
    </span>
  );
}

function SearchFolderRow({ node, onOpen }: { node: FolderNode; onOpen: () => void }) {
  const parentPath = node.path.slice(0, node.path.length - node.folder.name.length - 1) || "/";
  return (
    <button type="button" role="listitem" className="template-folder-row template-search-folder" title={node.path} onClick={onOpen}>
      <FolderIcon />
      <span className="template-folder-name">{node.folder.name}</span>
      <span className="template-folder-parent">{parentPath}</span>
      <span className="template-folder-count">{node.count}</span>
    </button>
  );
}

interface TemplateRowProps {
  template: PromptTemplate;
  level: number;
  /** Shown beside the title in search results. */
  path?: string;
  narrow: boolean;
  selected: boolean;
  dimmed: boolean;
  onSelect: (id: string) => void;
}

const TemplateRow = memo(function TemplateRow({ template, level, path, narrow, selected, dimmed, onSelect }: TemplateRowProps) {
  const { t, locale } = useI18n();
  const texts = t.promptTemplates;
  const drag = useDraggable({ id: `${DRAG_TEMPLATE_PREFIX}${template.id}`, data: dragLabel(template.title) });
  const drop = useDroppable({ id: `${DROP_TEMPLATE_PREFIX}${template.id}`, data: dragLabel(template.title) });
  const categories = useMemo(() => {
    const seen = new Set<string>();
    const list: string[] = [];
    for (const tag of template.tags) {
      const key = categoryKey(tag.category);
      if (seen.has(key)) continue;
      seen.add(key);
      list.push(key);
    }
    return list.slice(0, MAX_CARD_DOTS);
  }, [template.tags]);
  const dateText = narrow
    ? formatShortLocalStamp(template.updatedAt)
    : formatLocalStamp(template.updatedAt);
  const dateLabel = interpolate(template.updatedAt === template.createdAt ? texts.created : texts.updated, {
    date: dateText,
  });

  return (
    <div
      ref={(element) => {
        drag.setNodeRef(element);
        drop.setNodeRef(element);
      }}
      {...drag.attributes}
      {...drag.listeners}
      role={path === undefined ? "treeitem" : "listitem"}
      aria-selected={path === undefined ? selected : undefined}
      aria-level={path === undefined ? level + 1 : undefined}
      className="template-row"
      data-dimmed={dimmed}
      style={{ paddingLeft: 6 + level * 20 }}
      tabIndex={0}
      onClick={() => onSelect(template.id)}
      onKeyDown={(event) => {
        drag.listeners?.onKeyDown?.(event);
        if (event.key === "Enter") onSelect(template.id);
      }}
    >
      <TreeGuides level={level} />
      <TemplateIcon />
      <div
        className="template-card"
        data-selected={selected}
        title={path === undefined ? template.title : `${template.title}\n${path}`}
      >
        <div className="template-card-title-row">
          <span className="template-card-title">{template.title}</span>
          {path !== undefined && <span className="template-card-path">{path}</span>}
        </div>
        <div className="template-card-meta">
          <span>{templateCountSummary(t, template, locale)}</span>
          <span className="template-card-dots">
            {categories.map((key) => (
              <span
                key={key}
                className="category-dot"
                title={categoryLabel(key === OTHER_CATEGORY ? null : key, t.categories, locale).display}
                style={{ background: categoryChipColors(key === OTHER_CATEGORY ? null : key).fg }}
              />
            ))}
          </span>
          <span className="template-card-date">{dateLabel}</span>
        </div>
      </div>
    </div>
  );
});
