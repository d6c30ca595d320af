export function OllamaPanel() {
  return null;
}
