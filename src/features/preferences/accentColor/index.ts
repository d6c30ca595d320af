// The accent colour presets. The page head's first-paint script carries its
// own copy of this table (it runs before any module loads); keep both equal.

export interface AccentPreset {
  id: string;
  label: string;
  hex: string;
  /** The three channel numbers, for rgba(var(--color-accent-rgb), alpha) tints. */
  rgb: string;
  light: string;
}

export const ACCENT_PRESETS: readonly AccentPreset[] = [
  { id: "purple", label: "Purple", hex: "#8B5CF6", rgb: "139, 92, 246", light: "#A78BFA" },
  { id: "ocean-blue", label: "Ocean Blue", hex: "#3B82F6", rgb: "59, 130, 246", light: "#60A5FA" },
  { id: "emerald", label: "Emerald", hex: "#10B981", rgb: "16, 185, 129", light: "#34D399" },
  { id: "amber", label: "Amber", hex: "#F59E0B", rgb: "245, 158, 11", light: "#FBBF24" },
  { id: "rose", label: "Rose", hex: "#F43F5E", rgb: "244, 63, 94", light: "#FB7185" },
];

export const DEFAULT_ACCENT_COLOR = "purple";

export const ACCENT_COLOR_STORAGE_KEY = "accentColor";

/** The stored id when it names a preset, otherwise the default. */
export function normalizeAccentColor(value: string | null | undefined): string {
  return ACCENT_PRESETS.some((preset) => preset.id === value) ? value! : DEFAULT_ACCENT_COLOR;
}

/**
 * Sets the three accent properties on the root element's inline style, where
 * they win over the style sheet. An unknown id takes the first preset.
 */
export function applyAccentColor(id: string, root: HTMLElement = document.documentElement): void {
  const preset = ACCENT_PRESETS.find((entry) => entry.id === id) ?? ACCENT_PRESETS[0]!;
  root.style.setProperty("--color-accent", preset.hex);
  root.style.setProperty("--color-accent-rgb", preset.rgb);
  root.style.setProperty("--color-accent-light", preset.light);
}
