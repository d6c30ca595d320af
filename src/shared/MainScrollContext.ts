import { createContext, type RefObject } from "react";

/** The main area's scroll container, for views that measure against it. */
export const MainScrollContext = createContext<RefObject<HTMLElement | null> | null>(null);
