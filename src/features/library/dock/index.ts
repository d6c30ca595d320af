export { PromptDock, WordJoinerPicker, WORD_JOINER_OPTIONS } from "./PromptDock";
export { QuickPopover, placePopover, POPOVER_WIDTH } from "./QuickPopover";
export * from "./dockLayout";
