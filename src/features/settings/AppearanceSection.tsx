import { useI18n } from "../../shared/i18n";
import { SettingsCard, SettingsField } from "./ai/blocks";
import {
  ACCENT_PRESETS,
  currentRootTagColorMode,
  currentRootTheme,
  normalizeAccentColor,
  storedTheme,
  useAccentColorSetting,
  useCardViewModeSetting,
  useSetAccentColorSetting,
  useSetCardViewModeSetting,
  useSetTagColorModeSetting,
  useSetThemeSetting,
  useTagColorModeSetting,
  useThemeSetting,
  type CardViewMode,
  type TagColorMode,
  type Theme,
} from "../preferences";

import "./appearance.css";

const FIELD_STYLE = { marginBottom: 0 };

function MinimalPreview() {
  return (
    <svg width={96} height={72} viewBox="0 0 96 72" aria-hidden="true" className="card-style-preview">
      <rect x={0.5} y={0.5} width={95} height={71} rx={8} fill="var(--color-border-subtle)" stroke="var(--color-border-default)" />
      <text x={48} y={52} textAnchor="middle" fontSize={8} fontFamily="var(--font-family-mono)" fill="var(--color-text-secondary)">
        photo.jpg
      </text>
      <text x={48} y={62} textAnchor="middle" fontSize={7} fontFamily="var(--font-family-mono)" fill="var(--color-text-tertiary)">
        24 tags
      </text>
    </svg>
  );
}

function DetailedPreview() {
  return (
    <svg width={96} height={72} viewBox="0 0 96 72" aria-hidden="true" className="card-style-preview">
      <defs>
        <clipPath id="detailed-preview-clip">
          <rect x={0} y={0} width={96} height={72} rx={8} />
        </clipPath>
      </defs>
      <g clipPath="url(#detailed-preview-clip)">
        <rect x={0} y={0} width={96} height={50} fill="var(--color-border-subtle)" />
        <rect x={5} y={5} width={30} height={9} rx={4.5} fill="rgba(0, 0, 0, 0.6)" />
        <text x={20} y={11.5} textAnchor="middle" fontSize={5.5} fill="#ffffff">Persona</text>
        {[0, 1, 2].map((index) => (
          <rect key={index} x={5 + index * 18} y={38} width={15} height={6} rx={3} fill="rgba(var(--color-accent-rgb), 0.35)" />
        ))}
        <rect x={0} y={50} width={96} height={22} fill="var(--color-bg-elevated)" />
        <text x={6} y={64} fontSize={7} fontFamily="var(--font-family-mono)" fill="var(--color-text-secondary)">IMG_1234</text>
        <text x={90} y={64} textAnchor="end" fontSize={7} fontFamily="var(--font-family-mono)" fill="var(--color-text-tertiary)">Sep 24</text>
      </g>
      <rect x={0.5} y={0.5} width={95} height={71} rx={8} fill="none" stroke="var(--color-border-default)" />
    </svg>
  );
}

/** The appearance card of the General settings page. */
export function AppearanceSection() {
  const { t } = useI18n();
  const themeRead = useThemeSetting();
  const accentRead = useAccentColorSetting();
  const tagModeRead = useTagColorModeSetting();
  const cardModeRead = useCardViewModeSetting();
  const setTheme = useSetThemeSetting();
  const setAccent = useSetAccentColorSetting();
  const setTagMode = useSetTagColorModeSetting();
  const setCardMode = useSetCardViewModeSetting();

  const theme: Theme = storedTheme(themeRead.data) ?? currentRootTheme() ?? "dark";
  const accent = normalizeAccentColor(accentRead.data);
  const tagMode: TagColorMode = tagModeRead.isSuccess
    ? tagModeRead.data
    : currentRootTagColorMode();
  const cardMode: CardViewMode = cardModeRead.data ?? "detailed";

  const themes: Array<{ value: Theme; label: string }> = [
    { value: "light", label: t.appearance.theme.light },
    { value: "dark", label: t.appearance.theme.dark },
  ];
  const tagModes: Array<{ value: TagColorMode; label: string }> = [
    { value: "color", label: t.appearance.tagColors.color },
    { value: "mono", label: t.appearance.tagColors.mono },
  ];
  const cardModes: Array<{ value: CardViewMode; title: string; hint: string }> = [
    { value: "minimal", title: "Minimal", hint: t.appearance.cardStyle.minimalHint },
    { value: "detailed", title: "Detailed", hint: t.appearance.cardStyle.detailedHint },
  ];

  return (
    <SettingsCard>
      <h3 className="settings-card-title">{t.appearance.title}</h3>
      <div className="appearance-fields">
        <SettingsField label={t.appearance.theme.label} style={FIELD_STYLE}>
          <div className="segmented">
            {themes.map((option) => (
              <button
                key={option.value}
                type="button"
                className="segmented__button"
                data-active={option.value === theme ? "true" : undefined}
                disabled={option.value === theme}
                aria-pressed={option.value === theme}
                onClick={() => setTheme.mutate(option.value)}
              >
                {option.label}
              </button>
            ))}
          </div>
        </SettingsField>

        <SettingsField label={t.appearance.accentColor.label} style={FIELD_STYLE}>
          <div className="accent-swatches">
            {ACCENT_PRESETS.map((preset) => {
              const current = preset.id === accent;
              return (
                <button
                  key={preset.id}
                  type="button"
                  className="accent-swatch"
                  data-active={current ? "true" : undefined}
                  style={{ background: preset.hex }}
                  title={preset.label}
                  aria-label={preset.label}
                  aria-pressed={current}
                  onClick={() => setAccent.mutate(preset.id)}
                >
                  {current && <span aria-hidden="true">✓</span>}
                </button>
              );
            })}
          </div>
        </SettingsField>

        <SettingsField
          label={t.appearance.tagColors.label}
          caption={t.appearance.tagColors.caption}
          style={FIELD_STYLE}
        >
          <div className="segmented" role="group" aria-label={t.appearance.tagColors.label}>
            {tagModes.map((option) => (
              <button
                key={option.value}
                type="button"
                className="segmented__button"
                data-active={option.value === tagMode ? "true" : undefined}
                disabled={option.value === tagMode}
                aria-pressed={option.value === tagMode}
                onClick={() => setTagMode.mutate(option.value)}
              >
                {option.label}
              </button>
            ))}
          </div>
        </SettingsField>

        <SettingsField label={t.appearance.cardStyle.label} style={FIELD_STYLE}>
          <div className="card-style-options">
            {cardModes.map((option) => {
              const current = option.value === cardMode;
              return (
                <button
                  key={option.value}
                  type="button"
                  className="card-style-option"
                  data-active={current ? "true" : undefined}
                  aria-pressed={current}
                  onClick={() => setCardMode.mutate(option.value)}
                >
                  {option.value === "minimal" ? <MinimalPreview /> : <DetailedPreview />}
                  <span className="card-style-option__title">{option.title}</span>
                  <span className="card-style-option__hint">{option.hint}</span>
                </button>
              );
            })}
          </div>
        </SettingsField>
      </div>
    </SettingsCard>
  );
}
