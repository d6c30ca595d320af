// The demo card's marks in the library: its badge, its tips in the inspector
// and its shorter deletion dialog.

import { useI18n } from "../../../shared/i18n";
import { ConfirmDialog } from "../../../shared/ui";
import { demoNotesFromMetadata } from "../../../data/demoSeed";

import "./demo.css";

export function DemoBadge({ placement }: { placement: "card" | "inline" }) {
  const { t } = useI18n();
  const { badge, tooltip } = t.onboarding.demo;
  return (
    <span
      className={`demo-badge demo-badge--${placement}`}
      title={tooltip}
      aria-label={`${badge}. ${tooltip}`}
    >
      {badge}
    </span>
  );
}

export function DemoTips({ metadata }: { metadata: string | null | undefined }) {
  const { t } = useI18n();
  const notes = demoNotesFromMetadata(metadata);
  if (notes.length === 0) return null;
  return (
    <section className="demo-tips-section">
      <h3>{t.onboarding.tipsTitle}</h3>
      <ul className="demo-tips">
        {notes.map((note) => (
          <li key={note}>
            <strong>{t.onboarding.tips[note].title}</strong> {t.onboarding.tips[note].body}
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface DemoDeleteDialogProps {
  onConfirm: () => void;
  onCancel: () => void;
  isPending: boolean;
  errorMessage?: string | null;
}

export function DemoDeleteDialog({ onConfirm, onCancel, isPending, errorMessage }: DemoDeleteDialogProps) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      title={t.onboarding.demo.deleteConfirm}
      cancelLabel={t.onboarding.demo.cancel}
      confirmLabel={t.onboarding.demo.delete}
      confirmDisabled={isPending}
      initialFocus="confirm"
      error={errorMessage}
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}
