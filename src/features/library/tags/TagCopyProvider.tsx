import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { interpolate, useI18n } from "../../../shared/i18n";
import { useToast, writeClipboard } from "../../../shared/ui";
import { placeMenu, tagCopyEntries, type TagCopyEntry } from "./copyMenu";
import "./tags.css";

export interface TagCopyValue {
  /** Opens the copy menu at a pointer position; answers whether a menu opened. */
  openMenu: (x: number, y: number, tag: string, translation?: string | null) => boolean;
  /** Writes the text to the clipboard with a toast; answers whether the clipboard took it. */
  copyText: (text: string) => Promise<boolean>;
}

const NO_MENU: TagCopyValue = {
  openMenu: () => false,
  copyText: async () => false,
};

export const TagCopyContext = createContext<TagCopyValue>(NO_MENU);

interface MenuRequest {
  x: number;
  y: number;
  tag: string;
  entries: TagCopyEntry[];
  /** Bumped on every opening, so a new request re-measures and re-focuses. */
  serial: number;
}

export function TagCopyProvider({ children }: { children?: ReactNode }) {
  const { t } = useI18n();
  const { showToast } = useToast();
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const serial = useRef(0);

  const copyText = useCallback(
    async (text: string) => {
      const ok = await writeClipboard(text);
      if (ok) showToast(interpolate(t.tagCopy.copiedWithText, { text }), "success");
      else showToast(t.tagCopy.copyFailed, "error");
      return ok;
    },
    [showToast, t],
  );

  const openMenu = useCallback((x: number, y: number, tag: string, translation?: string | null) => {
    if (tag.trim() === "") return false;
    serial.current += 1;
    setMenu({ x, y, tag: tag.trim(), entries: tagCopyEntries(tag, translation), serial: serial.current });
    return true;
  }, []);

  const close = useCallback(() => setMenu(null), []);

  const value = useMemo(() => ({ openMenu, copyText }), [openMenu, copyText]);
  return (
    <TagCopyContext.Provider value={value}>
      {children}
      {menu && <TagCopyMenu key={menu.serial} menu={menu} onClose={close} onCopy={copyText} />}
    </TagCopyContext.Provider>
  );
}

function entryLabel(t: ReturnType<typeof useI18n>["t"], entry: TagCopyEntry): string {
  if (entry.kind === "tag") return t.tagCopy.copyTag;
  if (entry.kind === "translation") return t.tagCopy.copyTranslation;
  return t.tagCopy.copyTagAndTranslation;
}

function TagCopyMenu({
  menu,
  onClose,
  onCopy,
}: {
  menu: MenuRequest;
  onClose: () => void;
  onCopy: (text: string) => Promise<boolean>;
}) {
  const { t } = useI18n();
  const ref = useRef<HTMLDivElement | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const [active, setActive] = useState(0);
  const activeRef = useRef(0);
  activeRef.current = active;

  const choose = useCallback(
    (entry: TagCopyEntry | undefined) => {
      if (!entry) return;
      onClose();
      void onCopy(entry.text);
    },
    [onClose, onCopy],
  );

  // Measured while hidden, then placed so that it never leaves the window.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    setPosition(
      placeMenu(
        { x: menu.x, y: menu.y },
        { width: rect.width, height: rect.height },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [menu]);

  // Focus moves back, when the menu closes, to where it was when it opened.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    return () => {
      if (previous && previous.isConnected && typeof previous.focus === "function") previous.focus();
    };
  }, []);

  // Focus moves in once the menu is placed: a hidden element cannot take it.
  const placed = position !== null;
  useEffect(() => {
    if (placed) ref.current?.focus();
  }, [placed]);

  useEffect(() => {
    const count = menu.entries.length;
    // Capture phase on the window: the menu sees its keys before anything else
    // in the page, so an Escape here leaves a dialog behind the menu open.
    const onKey = (event: KeyboardEvent) => {
      const handled = ["Escape", "ArrowDown", "ArrowUp", "Home", "End", "Enter", " ", "Tab"];
      if (!handled.includes(event.key)) return;
      event.preventDefault();
      event.stopPropagation();
      switch (event.key) {
        case "Escape":
        case "Tab":
          onClose();
          break;
        case "ArrowDown":
          setActive((i) => (i + 1) % count);
          break;
        case "ArrowUp":
          setActive((i) => (i - 1 + count) % count);
          break;
        case "Home":
          setActive(0);
          break;
        case "End":
          setActive(count - 1);
          break;
        default:
          choose(menu.entries[activeRef.current]);
      }
    };
    const outside = (event: Event) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose();
    };
    const onContext = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) {
        event.preventDefault();
        return;
      }
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("contextmenu", onContext, true);
    window.addEventListener("scroll", onClose, true);
    window.addEventListener("resize", onClose);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("contextmenu", onContext, true);
      window.removeEventListener("scroll", onClose, true);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("blur", onClose);
    };
  }, [menu, onClose, choose]);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={menu.tag}
      tabIndex={-1}
      className="tag-copy-menu"
      style={{
        left: position?.left ?? menu.x,
        top: position?.top ?? menu.y,
        visibility: position ? "visible" : "hidden",
      }}
    >
      {menu.entries.map((entry, index) => (
        <button
          key={entry.kind}
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="tag-copy-menu__item"
          data-active={index === active ? "true" : undefined}
          onPointerEnter={() => setActive(index)}
          onMouseEnter={() => setActive(index)}
          onClick={() => choose(entry)}
        >
          <span className="tag-copy-menu__label">{entryLabel(t, entry)}</span>
          <span className="tag-copy-menu__text">{entry.text}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}

export const TagMenuProvider = TagCopyProvider;

export function useTagCopy(): TagCopyValue {
  return useContext(TagCopyContext);
}
