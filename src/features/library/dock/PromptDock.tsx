import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { useI18n } from "../../../shared/i18n";
import { writeLocal } from "../../../shared/localStore";
import { Icon } from "../../../shared/ui/Icon";
import { useCopyFeedback } from "../../../shared/ui/useCopyFeedback";
import { useWindowSize } from "../../../shared/ui/useWindowSize";
import { Select } from "../../../shared/ui/Select";
import { useDefaultOnFlag } from "../../preferences";
import { useTagTranslations } from "../../translation";
import { FillVariablesDialog } from "../basket/FillVariablesDialog";
import { usePromptBasket, type DockMode } from "../basket/PromptBasketProvider";
import {
  basketVariableNames,
  compileEntries,
  defaultTemplateTitle,
  itemsToTemplateTags,
  tagKey,
  type WordJoiner,
} from "../basket/promptAssembly";
import { useTemplateBasketLoad } from "../basket/useTemplateBasketLoad";
import { useOverlayFocus } from "../inspector/OverlayFocus";
import { SaveAsTemplateForm } from "../templates/SaveAsTemplateForm";
import {
  clampDockHeight,
  clampFloatingPosition,
  DEFAULT_DOCK_HEIGHT,
  DEFAULT_DOCK_WIDTH,
  DOCK_BAR_HEIGHT,
  DOCK_HEIGHT_KEY,
  DOCK_POSITION_KEY,
  DOCK_WIDTH_KEY,
  dockPlacement,
  dockVisibility,
  exceedsDragThreshold,
  readStoredPosition,
  readStoredSize,
  RESERVED_HEIGHT_PROPERTY,
  RESERVED_WIDTH_PROPERTY,
  reservedSpace,
  triggerLabel,
  type DockPosition,
} from "./dockLayout";
import { DockTagRows } from "./DockTagRows";
import { LoadTemplatePopover } from "./LoadTemplatePopover";
import { QuickPopover } from "./QuickPopover";
import "./dock.css";

const BUMP_MS = 450;

export const WORD_JOINER_OPTIONS: { value: WordJoiner; label: string }[] = [
  { value: "space", label: "Comma" },
  { value: "underscore", label: "_ Underscore" },
  { value: "hyphen", label: "- Hyphen" },
];

/** The word-joiner picker shared by the dock and the template editor. */
export function WordJoinerPicker({
  value,
  onChange,
  disabled,
}: {
  value: WordJoiner;
  onChange: (joiner: WordJoiner) => void;
  disabled?: boolean;
}) {
  return (
    <span title="Word joiner — what goes between the words of one tag">
      <Select
        variant="minimal"
        value={value}
        options={WORD_JOINER_OPTIONS}
        disabled={disabled}
        aria-label="Word joiner"
        onChange={(next) => onChange(next as WordJoiner)}
      />
    </span>
  );
}

const MODE_BUTTONS: { mode: DockMode; label: string; glyph: ReactNode }[] = [
  {
    mode: "floating",
    label: "Floating mode",
    glyph: (
      <>
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <rect x="7" y="9" width="10" height="7" rx="1" />
      </>
    ),
  },
  {
    mode: "bottom",
    label: "Bottom docked mode",
    glyph: (
      <>
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <path d="M3 14h18" />
      </>
    ),
  },
  {
    mode: "right",
    label: "Right docked mode",
    glyph: (
      <>
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <path d="M14 4v16" />
      </>
    ),
  },
];

function BasketIcon({ size = 16 }: { size?: number }) {
  return (
    <Icon size={size}>
      <path d="M3 9h18l-2 11H5z" />
      <path d="M8 9l4-6 4 6" />
    </Icon>
  );
}

function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** Text with each "{name}" placeholder marked. */
function PlaceholderText({ text }: { text: string }) {
  const parts = text.split(/(\{[^{}]+\})/g);
  return (
    <>
      {parts.map((part, index) =>
        /^\{[^{}]+\}$/.test(part) ? (
          <span key={index} className="dock-output-placeholder">
            {part}
          </span>
        ) : (
          part
        ),
      )}
    </>
  );
}

/** The prompt dock: the finished prompt, the variables and the basket's tags. */
export function PromptDock() {
  const { t } = useI18n();
  const basket = usePromptBasket();
  const { focusDock } = useOverlayFocus();
  const { translations } = useTagTranslations();
  const showTranslations = useDefaultOnFlag("show_tag_inline_translation").data ?? true;
  const templateLoad = useTemplateBasketLoad();
  const { items, variableValues, wordJoiner, isOpen, setIsOpen } = basket;
  const visibility = dockVisibility(isOpen, items.length);
  const expanded = visibility === "expanded";
  const empty = items.length === 0;

  const [storedWidth, setWidth] = useState(() => readStoredSize(DOCK_WIDTH_KEY, DEFAULT_DOCK_WIDTH));
  const [storedHeight, setHeight] = useState(() => readStoredSize(DOCK_HEIGHT_KEY, DEFAULT_DOCK_HEIGHT));
  const [position, setPosition] = useState<DockPosition | null>(readStoredPosition);
  const [panelSize, setPanelSize] = useState<{ width: number; height: number } | null>(null);
  const windowSize = useWindowSize();
  // What is drawn always fits the window: stored sizes are held to it, and a
  // right-docked panel with no room beside the content docks at the bottom.
  const { mode: dockMode, width, height, bar } = dockPlacement(
    basket.dockMode,
    { width: storedWidth, height: storedHeight },
    windowSize,
  );
  // A bottom dock folded to its bar opens over the content only when asked;
  // it folds again whenever the window changes whether it has room.
  const [barOpen, setBarOpen] = useState(false);
  useEffect(() => setBarOpen(false), [bar]);
  const folded = bar && !barOpen;
  const shownPosition = position && panelSize ? clampFloatingPosition(position, panelSize, windowSize) : position;
  const [resizing, setResizing] = useState(false);
  const { copy, isCopied } = useCopyFeedback();
  const [popover, setPopover] = useState<{ save: boolean; load: boolean }>({ save: false, load: false });
  const [editingId, setEditingId] = useState<string | null>(null);
  const [bump, setBump] = useState(false);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const saveAnchor = useRef<HTMLButtonElement | null>(null);
  const loadAnchor = useRef<HTMLButtonElement | null>(null);
  const variableFields = useRef(new Map<string, HTMLInputElement>());
  const suppressClick = useRef(false);

  // Publish the reserved space so the content, inspector and toasts keep clear.
  useLayoutEffect(() => {
    const reserved = reservedSpace(dockMode, expanded, width, height, bar);
    const root = document.documentElement.style;
    root.setProperty(RESERVED_WIDTH_PROPERTY, reserved.width);
    root.setProperty(RESERVED_HEIGHT_PROPERTY, reserved.height);
  }, [dockMode, expanded, width, height, bar]);

  // The floating panel's size, so a stored position can be held inside the window.
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panel || dockMode !== "floating") return;
    const measure = () => {
      const rect = panel.getBoundingClientRect();
      setPanelSize((current) =>
        current && current.width === rect.width && current.height === rect.height
          ? current
          : { width: rect.width, height: rect.height },
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(panel);
    return () => observer.disconnect();
  }, [dockMode]);

  useEffect(
    () => () => {
      const root = document.documentElement.style;
      root.setProperty(RESERVED_WIDTH_PROPERTY, "0px");
      root.setProperty(RESERVED_HEIGHT_PROPERTY, "0px");
    },
    [],
  );

  // A short bump of the trigger's badge whenever the count grows.
  const previousCount = useRef(items.length);
  useEffect(() => {
    if (items.length > previousCount.current) {
      setBump(true);
      const timer = setTimeout(() => setBump(false), BUMP_MS);
      previousCount.current = items.length;
      return () => clearTimeout(timer);
    }
    previousCount.current = items.length;
  }, [items.length]);

  const entries = useMemo(() => compileEntries(items, variableValues, wordJoiner), [items, variableValues, wordJoiner]);
  const variableNames = useMemo(() => basketVariableNames(items), [items]);

  const copyPrompt = async () => {
    if (!(await copy("prompt", basket.compiledPrompt))) console.error("Copying the prompt failed");
  };

  const jumpToVariable = (name: string) => {
    const field = variableFields.current.get(name);
    if (!field) return;
    field.scrollIntoView?.({ block: "nearest" });
    field.focus();
    field.select();
  };

  const addSlot = (text: string) => {
    const id = basket.addTag(text, null);
    setEditingId(id);
  };

  const commitEdit = (id: string, text: string) => {
    setEditingId(null);
    const item = items.find((entry) => entry.id === id);
    if (text.trim() === "") basket.removeTag(id);
    else if (!item || item.text !== text) basket.renameTag(id, text);
  };

  const cancelEdit = (id: string) => {
    setEditingId(null);
    basket.removeTag(id);
  };

  // --- resizing (docked modes) ---
  const startResize = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startX = event.clientX;
    const startY = event.clientY;
    const startWidth = width;
    const startHeight = height;
    const horizontal = dockMode === "right";
    let latest = horizontal ? startWidth : startHeight;
    setResizing(true);
    const body = document.body.style;
    const previousCursor = body.cursor;
    const previousSelect = body.userSelect;
    body.cursor = horizontal ? "ew-resize" : "ns-resize";
    body.userSelect = "none";
    const onMove = (move: PointerEvent) => {
      if (horizontal) {
        const wanted = { width: startWidth + (startX - move.clientX), height: startHeight };
        latest = dockPlacement("right", wanted, viewport()).width;
        setWidth(latest);
      } else {
        latest = clampDockHeight(startHeight + (startY - move.clientY), window.innerHeight);
        setHeight(latest);
      }
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      body.cursor = previousCursor;
      body.userSelect = previousSelect;
      setResizing(false);
      writeLocal(horizontal ? DOCK_WIDTH_KEY : DOCK_HEIGHT_KEY, String(latest));
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  // --- floating drag by the header ---
  const startHeaderDrag = (event: ReactPointerEvent<HTMLButtonElement>) => {
    if (dockMode !== "floating" || event.button !== 0 || !panelRef.current) return;
    const rect = panelRef.current.getBoundingClientRect();
    const startX = event.clientX;
    const startY = event.clientY;
    let moved = false;
    let latest: DockPosition | null = null;
    const onMove = (move: PointerEvent) => {
      const dx = move.clientX - startX;
      const dy = move.clientY - startY;
      if (!moved && !exceedsDragThreshold(dx, dy)) return;
      moved = true;
      latest = clampFloatingPosition({ left: rect.left + dx, top: rect.top + dy }, rect, viewport());
      setPosition(latest);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (moved && latest) {
        // The click that ends the drag (when released over the header) must
        // not close the dock; a release elsewhere brings no click, so the
        // flag lasts only until the events of this release are handled.
        suppressClick.current = true;
        setTimeout(() => {
          suppressClick.current = false;
        }, 0);
        writeLocal(DOCK_POSITION_KEY, JSON.stringify(latest));
      }
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };

  const onHeaderClick = () => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    if (bar) setBarOpen((open) => !open);
    else setIsOpen(false);
  };

  const panelStyle = (() => {
    if (dockMode === "right") return { width };
    if (dockMode === "bottom") return { height: folded ? DOCK_BAR_HEIGHT : height };
    return shownPosition
      ? { left: shownPosition.left, top: shownPosition.top, bottom: "auto", transform: "none" }
      : {};
  })();

  return (
    <>
      <div
        ref={panelRef}
        className={`prompt-dock prompt-dock--${dockMode} prompt-dock--${visibility}${resizing ? " prompt-dock--resizing" : ""}${folded ? " prompt-dock--folded" : ""}`}
        style={panelStyle}
        aria-hidden={!expanded}
        inert={!expanded}
        onMouseDown={() => {
          if (dockMode !== "right") focusDock();
        }}
      >
        {dockMode !== "floating" && !folded && (
          <div
            className={`prompt-dock-resize prompt-dock-resize--${dockMode}`}
            role="separator"
            aria-orientation={dockMode === "right" ? "vertical" : "horizontal"}
            onPointerDown={startResize}
          />
        )}
        <div className="prompt-dock-header">
          <button
            type="button"
            className="prompt-dock-title"
            title={bar ? (folded ? t.promptBasket.unfoldBar : t.promptBasket.foldBar) : "Minimize"}
            aria-expanded={bar ? !folded : undefined}
            onPointerDown={startHeaderDrag}
            onClick={onHeaderClick}
          >
            <span>
              Prompt Basket
              {folded && items.length > 0 && (
                <span className="prompt-dock-badge prompt-dock-badge--bar">{items.length}</span>
              )}
            </span>
            <span aria-hidden="true">{bar ? (folded ? "▴" : "▾") : "−"}</span>
          </button>
          {bar && (
            <button
              type="button"
              className="prompt-dock-mode"
              title="Minimize"
              aria-label="Minimize"
              onClick={() => setIsOpen(false)}
            >
              <span aria-hidden="true">−</span>
            </button>
          )}
          <div className="prompt-dock-modes">
            {MODE_BUTTONS.map((button) => (
              <button
                key={button.mode}
                type="button"
                className="prompt-dock-mode"
                title={button.label}
                aria-label={button.label}
                aria-pressed={basket.dockMode === button.mode}
                onClick={() => basket.setDockMode(button.mode)}
              >
                <Icon size={14}>{button.glyph}</Icon>
              </button>
            ))}
          </div>
        </div>

        <section className="prompt-dock-output">
          <div className="prompt-dock-output-head">
            <span className="prompt-dock-caption">PROMPT OUTPUT</span>
            <div className="prompt-dock-toolbar">
              <WordJoinerPicker value={wordJoiner} onChange={basket.setWordJoiner} disabled={empty} />
              <button type="button" className="dock-tool" title="Copy prompt to clipboard" disabled={empty} onClick={copyPrompt}>
                {isCopied("prompt") ? "Copied!" : "Copy"}
              </button>
              <button
                ref={saveAnchor}
                type="button"
                className="dock-tool"
                title="Save the current basket as a reusable template"
                disabled={empty}
                aria-expanded={popover.save}
                onClick={() => setPopover((current) => ({ ...current, save: !current.save }))}
              >
                Save
              </button>
              <button
                ref={loadAnchor}
                type="button"
                className="dock-tool"
                title="Load a saved template into the basket"
                aria-expanded={popover.load}
                onClick={() => setPopover((current) => ({ ...current, load: !current.load }))}
              >
                Load
              </button>
              {basket.canUndo ? (
                <button
                  type="button"
                  className="dock-tool"
                  title="Restore the basket to how it was before your last Clear or Load"
                  onClick={basket.undo}
                >
                  Undo
                </button>
              ) : (
                <button type="button" className="dock-tool" title="Clear all tags" disabled={empty} onClick={basket.clearAll}>
                  Clear
                </button>
              )}
            </div>
          </div>
          <div className="prompt-dock-output-text" style={{ maxHeight: dockMode === "floating" ? 80 : 240 }}>
            {entries.length === 0 ? (
              <span className="prompt-dock-output-empty">Add tags to assemble a prompt...</span>
            ) : (
              entries.map((entry, index) => {
                const translation = showTranslations ? translations.get(tagKey(entry.item.text)) : undefined;
                return (
                  <span key={entry.item.id} className="dock-output-entry">
                    <span className="dock-output-main">
                      {entry.isVariable ? (
                        entry.isFilled ? (
                          <strong className="dock-output-value">{entry.text}</strong>
                        ) : (
                          <span className="dock-output-unfilled">{entry.text}</span>
                        )
                      ) : (
                        <PlaceholderText text={entry.text} />
                      )}
                      {index < entries.length - 1 && ","}
                    </span>
                    {translation && <span className="dock-output-translation">{translation}</span>}
                  </span>
                );
              })
            )}
          </div>
        </section>

        {variableNames.length > 0 && (
          <section className="prompt-dock-variables">
            <span className="prompt-dock-variables-caption">Variables</span>
            <div className="prompt-dock-variables-fields">
              {variableNames.map((name) => (
                <label key={name} className="prompt-dock-variable">
                  <span className="prompt-dock-variable-name">{`{${name}}`}</span>
                  <input
                    ref={(element) => {
                      if (element) variableFields.current.set(name, element);
                      else variableFields.current.delete(name);
                    }}
                    type="text"
                    style={{ width: 120 }}
                    aria-label={`Value for {${name}}`}
                    placeholder={t.promptBasket.valuePlaceholder}
                    value={variableValues[name] ?? ""}
                    onChange={(event) => basket.setVariableValue(name, event.target.value)}
                  />
                </label>
              ))}
            </div>
          </section>
        )}

        <div className={dockMode === "floating" ? "prompt-dock-rows prompt-dock-rows--floating" : "prompt-dock-rows"}>
          {empty ? (
            <div className="prompt-dock-empty">
              <BasketIcon size={28} />
              <div className="prompt-dock-empty-title">{t.promptBasket.emptyTitle}</div>
              <div className="prompt-dock-empty-hint">{t.promptBasket.emptyHint}</div>
            </div>
          ) : (
            <DockTagRows
              items={items}
              variableValues={variableValues}
              translations={translations}
              showTranslations={showTranslations}
              editingId={editingId}
              onCommitEdit={commitEdit}
              onCancelEdit={cancelEdit}
              onJumpToVariable={jumpToVariable}
              onRemove={basket.removeTag}
              onReplace={basket.replaceItems}
              onReorder={basket.reorderTags}
            />
          )}
          <div className="prompt-dock-add">
            <button type="button" className="dock-tool" title="Add a variable slot directly to the basket" onClick={() => addSlot("{variable}")}>
              + Variable
            </button>
            <button type="button" className="dock-tool" title="Add a tag directly to the basket" onClick={() => addSlot("")}>
              + Tag
            </button>
          </div>
        </div>
      </div>

      {!expanded && (
        <button
          type="button"
          className="prompt-dock-trigger"
          aria-label={triggerLabel(items.length)}
          onClick={() => {
            setIsOpen(true);
            if (dockMode !== "right") focusDock();
          }}
        >
          <BasketIcon />
          <span>Prompt Basket</span>
          {items.length > 0 && (
            <span className={bump ? "prompt-dock-badge prompt-dock-badge--bump" : "prompt-dock-badge"}>{items.length}</span>
          )}
        </button>
      )}

      {expanded && popover.save && !empty && (
        <QuickPopover anchorRef={saveAnchor} caption="Save as Template" onClose={() => setPopover((c) => ({ ...c, save: false }))}>
          <SaveAsTemplateForm
            tags={itemsToTemplateTags(items, translations)}
            defaultTitle={defaultTemplateTitle(items)}
            onSaved={() => setPopover((c) => ({ ...c, save: false }))}
            onCancel={() => setPopover((c) => ({ ...c, save: false }))}
          />
        </QuickPopover>
      )}
      {expanded && popover.load && (
        <LoadTemplatePopover
          anchorRef={loadAnchor}
          onClose={() => setPopover((c) => ({ ...c, load: false }))}
          onLoad={templateLoad.requestLoad}
        />
      )}
      {templateLoad.pendingTemplate && (
        <FillVariablesDialog
          template={templateLoad.pendingTemplate}
          onConfirm={templateLoad.confirmSubstitution}
          onCancel={templateLoad.cancelSubstitution}
        />
      )}
    </>
  );
}
