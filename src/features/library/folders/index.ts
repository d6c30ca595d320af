export { TemplateListPanel, type TemplateListPanelProps } from "./TemplateListPanel";
export { FolderPicker, FolderTreePicker, type FolderPickerProps, type FolderTreePickerProps } from "./FolderPicker";
export { PersonaFilterSelect, type PersonaFilterSelectProps } from "./PersonaFilterSelect";
export { NewFolderDialog, FolderSettingsDialog } from "./FolderDialogs";
export * from "./folderQueries";
export * from "./tree";
