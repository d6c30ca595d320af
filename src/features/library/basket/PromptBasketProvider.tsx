import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  compilePrompt,
  mergeLoadedItems,
  newItemId,
  reorder,
  tagKey,
  type BasketItem,
  type LoadMode,
  type WordJoiner,
} from "./promptAssembly";
import { readLocal, writeLocal } from "../../../shared/localStore";

export type DockMode = "floating" | "bottom" | "right";

export const DOCK_OPEN_STORAGE_KEY = "promptDockOpen";
export const DOCK_MODE_STORAGE_KEY = "promptDockMode";

export interface PromptBasketValue {
  items: BasketItem[];
  variableValues: Record<string, string>;
  wordJoiner: WordJoiner;
  isOpen: boolean;
  dockMode: DockMode;
  compiledPrompt: string;
  canUndo: boolean;
  isTagInBasket: (text: string) => boolean;
  toggleTag: (text: string, category?: string | null) => void;
  addTag: (text: string, category?: string | null) => string;
  renameTag: (id: string, text: string) => void;
  removeTag: (id: string) => void;
  reorderTags: (from: number, to: number) => void;
  replaceItems: (items: BasketItem[]) => void;
  setVariableValue: (name: string, value: string) => void;
  mergeVariableValues: (values: Record<string, string>) => void;
  clearAll: () => void;
  /** Loads items; `values`, when given, are merged in as part of the same undoable load. */
  loadItems: (items: BasketItem[], mode: LoadMode, values?: Record<string, string>) => void;
  undo: () => void;
  setWordJoiner: (joiner: WordJoiner) => void;
  setIsOpen: (open: boolean) => void;
  setDockMode: (mode: DockMode) => void;
}

interface Contents {
  items: BasketItem[];
  values: Record<string, string>;
  snapshot: { items: BasketItem[]; values: Record<string, string> } | null;
}

const EMPTY: Contents = { items: [], values: {}, snapshot: null };

export function readStoredDockOpen(): boolean {
  return readLocal(DOCK_OPEN_STORAGE_KEY) !== "false";
}

export function readStoredDockMode(): DockMode {
  const stored = readLocal(DOCK_MODE_STORAGE_KEY);
  return stored === "floating" || stored === "bottom" || stored === "right" ? stored : "right";
}

function newItem(text: string, category?: string | null): BasketItem {
  const item: BasketItem = { id: newItemId(), text };
  if (category) item.category = category;
  return item;
}

const PromptBasketContext = createContext<PromptBasketValue | null>(null);

/** The one prompt basket of the front end; kept in memory only. */
export function PromptBasketProvider({ children }: { children: ReactNode }) {
  const [contents, setContents] = useState<Contents>(EMPTY);
  const [wordJoiner, setWordJoiner] = useState<WordJoiner>("space");
  const [isOpen, setIsOpenState] = useState<boolean>(readStoredDockOpen);
  const [dockMode, setDockModeState] = useState<DockMode>(readStoredDockMode);

  // Every change but Clear and Load drops the undo snapshot.
  const edit = useCallback((change: (items: BasketItem[], values: Record<string, string>) => Partial<Contents>) => {
    setContents((current) => ({ ...current, snapshot: null, ...change(current.items, current.values) }));
  }, []);

  const setIsOpen = useCallback((open: boolean) => {
    setIsOpenState(open);
    writeLocal(DOCK_OPEN_STORAGE_KEY, open ? "true" : "false");
  }, []);

  const setDockMode = useCallback((mode: DockMode) => {
    setDockModeState(mode);
    writeLocal(DOCK_MODE_STORAGE_KEY, mode);
  }, []);

  // The dock opens whenever the basket stops being empty, so a tag added from
  // anywhere is visible at once.
  const previousCount = useRef(0);
  useEffect(() => {
    const count = contents.items.length;
    if (previousCount.current === 0 && count > 0) setIsOpen(true);
    previousCount.current = count;
  }, [contents.items.length, setIsOpen]);

  const toggleTag = useCallback(
    (text: string, category?: string | null) =>
      edit((items) => {
        const key = tagKey(text);
        const index = items.findIndex((item) => tagKey(item.text) === key);
        if (index < 0) return { items: [...items, newItem(text, category)] };
        return { items: items.filter((_, i) => i !== index) };
      }),
    [edit],
  );

  const addTag = useCallback(
    (text: string, category?: string | null) => {
      const item = newItem(text, category);
      edit((items) => ({ items: [...items, item] }));
      return item.id;
    },
    [edit],
  );

  const renameTag = useCallback(
    (id: string, text: string) =>
      edit((items) => ({ items: items.map((item) => (item.id === id ? { ...item, text } : item)) })),
    [edit],
  );

  const removeTag = useCallback(
    (id: string) => edit((items) => ({ items: items.filter((item) => item.id !== id) })),
    [edit],
  );

  const reorderTags = useCallback(
    (from: number, to: number) => edit((items) => ({ items: reorder(items, from, to) })),
    [edit],
  );

  const replaceItems = useCallback((items: BasketItem[]) => edit(() => ({ items: [...items] })), [edit]);

  const setVariableValue = useCallback(
    (name: string, value: string) => edit((_, values) => ({ values: { ...values, [name]: value } })),
    [edit],
  );

  const mergeVariableValues = useCallback(
    (given: Record<string, string>) => edit((_, values) => ({ values: { ...values, ...given } })),
    [edit],
  );

  const clearAll = useCallback(
    () =>
      setContents((current) => ({
        items: [],
        values: {},
        snapshot: current.items.length > 0 ? { items: current.items, values: current.values } : null,
      })),
    [],
  );

  const loadItems = useCallback(
    (incoming: BasketItem[], mode: LoadMode, given?: Record<string, string>) =>
      setContents((current) => ({
        items: mergeLoadedItems(current.items, incoming, mode),
        values: given ? { ...current.values, ...given } : current.values,
        snapshot: current.items.length > 0 ? { items: current.items, values: current.values } : null,
      })),
    [],
  );

  const undo = useCallback(
    () =>
      setContents((current) =>
        current.snapshot ? { items: current.snapshot.items, values: current.snapshot.values, snapshot: null } : current,
      ),
    [],
  );

  const { items, values, snapshot } = contents;
  const compiledPrompt = useMemo(() => compilePrompt(items, values, wordJoiner), [items, values, wordJoiner]);
  const keys = useMemo(() => new Set(items.map((item) => tagKey(item.text))), [items]);
  const isTagInBasket = useCallback((text: string) => keys.has(tagKey(text)), [keys]);

  const value = useMemo<PromptBasketValue>(
    () => ({
      items,
      variableValues: values,
      wordJoiner,
      isOpen,
      dockMode,
      compiledPrompt,
      canUndo: snapshot !== null,
      isTagInBasket,
      toggleTag,
      addTag,
      renameTag,
      removeTag,
      reorderTags,
      replaceItems,
      setVariableValue,
      mergeVariableValues,
      clearAll,
      loadItems,
      undo,
      setWordJoiner,
      setIsOpen,
      setDockMode,
    }),
    [
      items,
      values,
      wordJoiner,
      isOpen,
      dockMode,
      compiledPrompt,
      snapshot,
      isTagInBasket,
      toggleTag,
      addTag,
      renameTag,
      removeTag,
      reorderTags,
      replaceItems,
      setVariableValue,
      mergeVariableValues,
      clearAll,
      loadItems,
      undo,
      setIsOpen,
      setDockMode,
    ],
  );

  return <PromptBasketContext.Provider value={value}>{children}</PromptBasketContext.Provider>;
}

export function usePromptBasket(): PromptBasketValue {
  const value = useContext(PromptBasketContext);
  if (!value) throw new Error("usePromptBasket must be used within a PromptBasketProvider");
  return value;
}
