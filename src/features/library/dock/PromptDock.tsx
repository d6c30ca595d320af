/** The prompt dock: shows and edits the prompt basket. */
export function PromptDock() {
  return null;
}
