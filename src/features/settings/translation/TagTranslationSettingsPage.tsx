export function TagTranslationSettingsPage() {
  return null;
}
