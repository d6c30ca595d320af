export function UnsupportedModelDialog() {
  return null;
}
