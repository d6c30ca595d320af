export function OllamaModelsPanel() {
  return null;
}
