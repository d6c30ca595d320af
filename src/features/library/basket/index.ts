export * from "./promptAssembly";
export {
  PromptBasketProvider,
  usePromptBasket,
  readStoredDockMode,
  readStoredDockOpen,
  DOCK_MODE_STORAGE_KEY,
  DOCK_OPEN_STORAGE_KEY,
} from "./PromptBasketProvider";
export type { DockMode, PromptBasketValue } from "./PromptBasketProvider";
