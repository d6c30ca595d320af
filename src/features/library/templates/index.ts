export { PromptTemplatesPage, TEMPLATE_LIST_WIDTH_KEY } from "./PromptTemplatesPage";
export { TemplateEditor, type TemplateEditorProps } from "./TemplateEditor";
export { SaveAsTemplateForm, type SaveAsTemplateFormProps } from "./SaveAsTemplateForm";
export { PersonaPicker, NO_PERSONA_VALUE, type PersonaPickerProps } from "./PersonaPicker";
export {
  CreateTemplateDialog,
  PasteTagsDialog,
  PASTE_EXAMPLE,
  type CreateMode,
  type CreateTemplateDialogProps,
} from "./TemplateDialogs";
export { SegmentedSwitch, type SegmentedOption, type SegmentedSwitchProps } from "./SegmentedSwitch";
export {
  useResizableListPanel,
  clampListWidth,
  readStoredListWidth,
  LIST_PANEL_DEFAULT_WIDTH,
  LIST_PANEL_MIN_WIDTH,
  type ResizableListPanel,
} from "./useResizableListPanel";
export * from "./templateQueries";
export * from "./templateFormat";
