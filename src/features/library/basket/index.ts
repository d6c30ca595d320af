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
export { useTemplateBasketLoad } from "./useTemplateBasketLoad";
export type { TemplateBasketLoad } from "./useTemplateBasketLoad";
export { FillVariablesDialog } from "./FillVariablesDialog";
export type { FillVariablesDialogProps } from "./FillVariablesDialog";
