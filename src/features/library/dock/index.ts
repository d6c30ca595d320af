export { PromptDock } from "./PromptDock";
