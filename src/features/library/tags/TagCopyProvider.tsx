import { createContext, useContext, type ReactNode } from "react";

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

export function TagCopyProvider({ children }: { children?: ReactNode }) {
  return <TagCopyContext.Provider value={NO_MENU}>{children}</TagCopyContext.Provider>;
}

export const TagMenuProvider = TagCopyProvider;

export function useTagCopy(): TagCopyValue {
  return useContext(TagCopyContext);
}
