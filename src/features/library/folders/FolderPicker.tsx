import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { ChevronDownIcon, LAYER, menuPlacement, popupLayer, useDismissOnOutside, useFloatingLayer, type MenuPlacement } from "../../../shared/ui";
import { useTemplateTree } from "./folderQueries";
import { ChevronIcon, FolderIcon } from "./icons";
import { folderAncestry, folderPath, type FolderNode, type TemplateTree } from "./tree";
import "./folders.css";

export interface FolderTreePickerProps {
  tree: TemplateTree;
  /** The chosen place; null = top level. */
  value: string | null;
  onChange: (folderId: string | null) => void;
  disabledIds?: ReadonlySet<string>;
  maxHeight?: number;
}

/** The folder tree as a list of places to choose from ("/ (Root)" first). */
export function FolderTreePicker({ tree, value, onChange, disabledIds, maxHeight = 220 }: FolderTreePickerProps) {
  const [expanded, setExpanded] = useState<Set<string>>(
    () => new Set(folderAncestry(tree, value).map((node) => node.folder.id)),
  );
  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const rows: { node: FolderNode; level: number }[] = [];
  const walk = (nodes: FolderNode[], level: number) => {
    for (const node of nodes) {
      rows.push({ node, level });
      if (expanded.has(node.folder.id)) walk(node.children, level + 1);
    }
  };
  walk(tree.roots, 0);

  return (
    <div className="folder-tree-picker" role="tree" aria-label="Choose folder" style={{ maxHeight }}>
      <button
        type="button"
        role="treeitem"
        aria-selected={value === null}
        className="folder-tree-picker-row"
        data-selected={value === null}
        onClick={() => onChange(null)}
      >
        <span className="folder-tree-picker-chevron-space" />
        <FolderIcon />
        <span className="folder-tree-picker-name">/ (Root)</span>
      </button>
      {rows.map(({ node, level }) => {
        const id = node.folder.id;
        const isOpen = expanded.has(id);
        const disabled = disabledIds?.has(id) ?? false;
        return (
          <div
            key={id}
            role="treeitem"
            aria-selected={value === id}
            aria-disabled={disabled || undefined}
            aria-expanded={node.children.length > 0 ? isOpen : undefined}
            aria-level={level + 1}
            className="folder-tree-picker-row"
            data-selected={value === id}
            data-disabled={disabled}
            style={{ paddingLeft: 6 + level * 16 }}
            tabIndex={disabled ? -1 : 0}
            onClick={() => {
              if (!disabled) onChange(id);
            }}
            onKeyDown={(event) => {
              if ((event.key === "Enter" || event.key === " ") && !disabled) {
                event.preventDefault();
                onChange(id);
              }
            }}
          >
            {node.children.length > 0 ? (
              <button
                type="button"
                className="folder-tree-picker-chevron"
                aria-label={isOpen ? `Collapse ${node.folder.name}` : `Expand ${node.folder.name}`}
                tabIndex={-1}
                onClick={(event) => {
                  event.stopPropagation();
                  toggle(id);
                }}
              >
                <ChevronIcon open={isOpen} />
              </button>
            ) : (
              <span className="folder-tree-picker-chevron-space" />
            )}
            <FolderIcon open={isOpen} />
            <span className="folder-tree-picker-name" title={node.folder.name}>
              {node.folder.name}
            </span>
            <span className="folder-tree-picker-count">{node.count}</span>
          </div>
        );
      })}
    </div>
  );
}

export interface FolderPickerProps {
  value: string | null;
  onChange: (folderId: string | null) => void;
  disabled?: boolean;
  id?: string;
  /** Height of the open tree; smaller inside popovers. */
  maxHeight?: number;
}

/**
 * A field-like button showing the chosen place; a click opens the tree picker
 * under it. A folder missing on this device shows as the top level.
 */
export function FolderPicker({ value, onChange, disabled = false, id, maxHeight = 180 }: FolderPickerProps) {
  const { tree } = useTemplateTree();
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const open = placement !== null;
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const dropdownRef = useRef<HTMLDivElement | null>(null);
  const zIndex = popupLayer(useFloatingLayer(), LAYER.select);
  const effective = value !== null && tree.nodesById.has(value) ? value : null;
  const path = useMemo(() => folderPath(tree, effective), [tree, effective]);

  const close = () => setPlacement(null);
  const toggle = () => {
    if (open) return close();
    const trigger = triggerRef.current;
    if (trigger) setPlacement(menuPlacement(trigger.getBoundingClientRect(), window.innerHeight));
  };

  useDismissOnOutside(open, triggerRef, dropdownRef, close);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        // Close the picker only, not the dialog or popover around it.
        event.preventDefault();
        event.stopPropagation();
        setPlacement(null);
        triggerRef.current?.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, [open]);

  return (
    <div className="folder-picker">
      <button
        ref={triggerRef}
        type="button"
        id={id}
        className="folder-picker-trigger"
        title={path}
        aria-haspopup="tree"
        aria-expanded={open}
        disabled={disabled}
        onClick={toggle}
      >
        <FolderIcon />
        <span className="folder-picker-path">{path}</span>
        <span className="folder-picker-chevron" data-open={open}>
          <ChevronDownIcon size={12} />
        </span>
      </button>
      {placement &&
        // Drawn on the page body so a scrolling dialog or popover around the
        // trigger neither clips it nor scrolls it; it stays under the trigger.
        createPortal(
          <div
            ref={dropdownRef}
            className="folder-picker-dropdown"
            data-popup-layer=""
            style={{ top: placement.top, left: placement.left, width: placement.minWidth, zIndex }}
          >
            <FolderTreePicker
              tree={tree}
              value={effective}
              maxHeight={Math.min(maxHeight, placement.maxHeight)}
              onChange={(next) => {
                close();
                triggerRef.current?.focus();
                onChange(next);
              }}
            />
          </div>,
          document.body,
        )}
    </div>
  );
}
