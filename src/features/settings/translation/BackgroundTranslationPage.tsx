export interface BackgroundTranslationPageProps {
  onOpenTagTranslationSettings: () => void;
}

export function BackgroundTranslationPage(_props: BackgroundTranslationPageProps) {
  return null;
}
