import { useI18n } from "../../../shared/i18n";
import { Icon } from "../../../shared/ui";

export function PictureIcon({ size = 16 }: { size?: number }) {
  return (
    <Icon size={size}>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <circle cx="9" cy="10" r="1.8" />
      <path d="M21 16l-5-5-8 8" />
    </Icon>
  );
}

/** Shown while the library has no image at all. */
export function EmptyVaultState() {
  const { t } = useI18n();
  return (
    <div className="empty-vault">
      <PictureIcon size={32} />
      <p className="empty-vault__title">{t.emptyImages.title}</p>
      <p className="empty-vault__hint">{t.emptyImages.hint}</p>
    </div>
  );
}
