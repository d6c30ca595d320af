// Appearance: theme, accent colour, tag colour mode, gallery card style and
// density, and the colours of tag chips.
//
// Theme, accent, tag colours and card style are recorded in the settings table
// and mirrored in local storage so the page head can paint them before any
// module loads. The settings table is the record: at start the reconciling
// hooks bring the page and local storage in line with it, never the other way.

import { useEffect, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";

import {
  SETTINGS_KEYS,
  parseCardViewMode,
  parseTagColorMode,
  settingsQueryKey,
  useAppSetting,
  useParsedAppSetting,
  writeAppSetting,
  type CardViewMode,
  type TagColorMode,
} from "./settingsStore";
import { readLocal, writeLocal } from "../../shared/localStore";
import {
  ACCENT_COLOR_STORAGE_KEY,
  applyAccentColor,
  normalizeAccentColor,
} from "./accentColor";

export {
  ACCENT_PRESETS,
  ACCENT_COLOR_STORAGE_KEY,
  DEFAULT_ACCENT_COLOR,
  applyAccentColor,
  normalizeAccentColor,
  type AccentPreset,
} from "./accentColor";
export type { CardViewMode, TagColorMode } from "./settingsStore";

export type Theme = "light" | "dark";
export type GalleryDensity = "compact" | "normal" | "large";

export const THEME_STORAGE_KEY = "theme";
export const TAG_COLOR_MODE_STORAGE_KEY = "tagColorMode";
export const CARD_VIEW_MODE_STORAGE_KEY = "cardViewMode";
export const GALLERY_DENSITY_STORAGE_KEY = "gallery-density";

// ---------------------------------------------------------------------------
// Normalising

export function normalizeTagColorMode(value: string | null | undefined): TagColorMode {
  return parseTagColorMode(value);
}

export function normalizeCardViewMode(value: string | null | undefined): CardViewMode {
  return parseCardViewMode(value);
}

export function normalizeGalleryDensity(value: string | null | undefined): GalleryDensity {
  return value === "compact" || value === "normal" || value === "large" ? value : "normal";
}

/** A stored theme counts only when it is exactly one of the two; else null. */
export function storedTheme(value: string | null | undefined): Theme | null {
  return value === "light" || value === "dark" ? value : null;
}

// ---------------------------------------------------------------------------
// Gallery constants

export interface GalleryDensityOption {
  value: GalleryDensity;
  label: string;
  targetRowHeightPx: number;
  gridHint: string;
}

export const GALLERY_DENSITIES: readonly GalleryDensityOption[] = [
  { value: "compact", label: "Compact", targetRowHeightPx: 220, gridHint: "3x3" },
  { value: "normal", label: "Normal", targetRowHeightPx: 300, gridHint: "2x2" },
  { value: "large", label: "Large", targetRowHeightPx: 380, gridHint: "1x1" },
];

export function densityTargetRowHeight(density: GalleryDensity): number {
  return GALLERY_DENSITIES.find((entry) => entry.value === density)!.targetRowHeightPx;
}

/** Height of the caption strip under each card in the "detailed" style. */
export const CARD_CHROME_HEIGHT_PX = 32;

export function cardCaptionHeight(mode: CardViewMode): number {
  return mode === "detailed" ? CARD_CHROME_HEIGHT_PX : 0;
}

// ---------------------------------------------------------------------------
// The root element

function root(): HTMLElement {
  return document.documentElement;
}

export function currentRootTheme(): Theme | null {
  return storedTheme(root().getAttribute("data-theme"));
}

export function applyTheme(theme: Theme): void {
  root().setAttribute("data-theme", theme);
}

export function currentRootTagColorMode(): TagColorMode {
  return normalizeTagColorMode(root().getAttribute("data-tag-colors"));
}

export function applyTagColorMode(mode: TagColorMode): void {
  root().setAttribute("data-tag-colors", mode);
}

// ---------------------------------------------------------------------------
// Chip colours

export interface ChipColors {
  bg: string;
  fg: string;
  border: string;
}

const FIXED_PALETTE_CATEGORIES = new Set([
  "SUBJECT",
  "ATTIRE_DETAILS",
  "ACTION_POSE",
  "ENVIRONMENT",
  "LIGHTING_COLOR",
  "STYLE_MEDIUM",
  "CUSTOM",
]);

function paletteColors(category: string): ChipColors {
  const name = category.toLowerCase().replace(/_/g, "-");
  return {
    bg: `var(--cat-${name}-bg)`,
    fg: `var(--cat-${name}-fg)`,
    border: `var(--cat-${name}-border)`,
  };
}

/** A stable hue for any category name (case-sensitive). */
export function categoryHue(key: string): number {
  let h = 0;
  for (let i = 0; i < key.length; i += 1) {
    h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  }
  // As a double, |-2^31| does not overflow.
  return Math.abs(h) % 360;
}

function isDarkTheme(): boolean {
  return typeof document !== "undefined" && root().getAttribute("data-theme") === "dark";
}

export function categoryChipColors(category?: string | null): ChipColors {
  if (category === undefined || category === null || category === "") {
    return paletteColors("CUSTOM");
  }
  if (FIXED_PALETTE_CATEGORIES.has(category)) return paletteColors(category);
  const hue = categoryHue(category);
  // The --tag-gen-* tokens exist only in the mono mode, where they replace
  // the generated colours.
  return isDarkTheme()
    ? {
        bg: `var(--tag-gen-bg, hsl(${hue} 45% 58% / 0.1))`,
        fg: `var(--tag-gen-fg, hsl(${hue} 28% 74%))`,
        border: `var(--tag-gen-border, hsl(${hue} 24% 66% / 0.26))`,
      }
    : {
        bg: `var(--tag-gen-bg, hsl(${hue} 45% 96%))`,
        // Darker than a plain 40 % so every hue reads at 4.5:1 on its tint.
        fg: `var(--tag-gen-fg, hsl(${hue} 38% 30%))`,
        border: `var(--tag-gen-border, hsl(${hue} 32% 55% / 0.24))`,
      };
}

/** Template-variable chips keep their violet in the mono mode too. */
export function variableChipColors(): ChipColors {
  return isDarkTheme()
    ? {
        bg: "hsl(272 65% 50% / 0.18)",
        fg: "hsl(272 75% 80%)",
        border: "hsl(272 70% 65% / 0.45)",
      }
    : {
        bg: "hsl(272 80% 97%)",
        fg: "hsl(272 60% 45%)",
        border: "hsl(272 60% 60% / 0.35)",
      };
}

// ---------------------------------------------------------------------------
// Settings hooks

export function useThemeSetting() {
  return useAppSetting(SETTINGS_KEYS.theme);
}

export function useAccentColorSetting() {
  return useAppSetting(SETTINGS_KEYS.accentColor);
}

export function useTagColorModeSetting() {
  return useParsedAppSetting(SETTINGS_KEYS.tagColorMode, parseTagColorMode);
}

export function useCardViewModeSetting() {
  return useParsedAppSetting(SETTINGS_KEYS.cardViewMode, parseCardViewMode);
}

export function useSetThemeSetting() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (theme: Theme) => writeAppSetting(SETTINGS_KEYS.theme, theme),
    onSuccess: (_data, theme) => {
      writeLocal(THEME_STORAGE_KEY, theme);
      applyTheme(theme);
      return client.invalidateQueries({ queryKey: settingsQueryKey(SETTINGS_KEYS.theme) });
    },
  });
}

export function useSetAccentColorSetting() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => writeAppSetting(SETTINGS_KEYS.accentColor, id),
    onSuccess: (_data, id) => {
      writeLocal(ACCENT_COLOR_STORAGE_KEY, id);
      applyAccentColor(id);
      return client.invalidateQueries({ queryKey: settingsQueryKey(SETTINGS_KEYS.accentColor) });
    },
  });
}

/** Changes the page at once and puts the previous mode back if the store fails. */
export function useSetTagColorModeSetting() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (mode: TagColorMode) => writeAppSetting(SETTINGS_KEYS.tagColorMode, mode),
    onMutate: (mode) => {
      const previous = currentRootTagColorMode();
      applyTagColorMode(mode);
      writeLocal(TAG_COLOR_MODE_STORAGE_KEY, mode);
      return { previous };
    },
    onError: (_error, _mode, context) => {
      if (!context) return;
      applyTagColorMode(context.previous);
      writeLocal(TAG_COLOR_MODE_STORAGE_KEY, context.previous);
    },
    onSettled: () =>
      client.invalidateQueries({ queryKey: settingsQueryKey(SETTINGS_KEYS.tagColorMode) }),
  });
}

export function useSetCardViewModeSetting() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (mode: CardViewMode) => writeAppSetting(SETTINGS_KEYS.cardViewMode, mode),
    onSuccess: (_data, mode) => {
      writeLocal(CARD_VIEW_MODE_STORAGE_KEY, mode);
      return client.invalidateQueries({ queryKey: settingsQueryKey(SETTINGS_KEYS.cardViewMode) });
    },
  });
}

// ---------------------------------------------------------------------------
// Reconciliation, called by the application root on each render

/** Only a stored "light" or "dark" counts; anything else keeps the first paint. */
export function useApplyThemeSetting(): void {
  const { data, dataUpdatedAt, isSuccess } = useThemeSetting();
  useEffect(() => {
    if (!isSuccess) return;
    const theme = storedTheme(data);
    if (theme === null) return;
    applyTheme(theme);
    writeLocal(THEME_STORAGE_KEY, theme);
  }, [data, dataUpdatedAt, isSuccess]);
}

/** A stored unknown id shows purple but stays stored until the user picks one. */
export function useApplyAccentColorSetting(): void {
  const { data, dataUpdatedAt, isSuccess } = useAccentColorSetting();
  useEffect(() => {
    if (!isSuccess || data === null || data === undefined || data === "") return;
    const id = normalizeAccentColor(data);
    applyAccentColor(id);
    writeLocal(ACCENT_COLOR_STORAGE_KEY, id);
  }, [data, dataUpdatedAt, isSuccess]);
}

/** A missing key counts as "color" here: the table wins over local storage. */
export function useApplyTagColorModeSetting(): void {
  const { data, dataUpdatedAt, isSuccess } = useTagColorModeSetting();
  useEffect(() => {
    if (!isSuccess || data === undefined) return;
    applyTagColorMode(data);
    writeLocal(TAG_COLOR_MODE_STORAGE_KEY, data);
  }, [data, dataUpdatedAt, isSuccess]);
}

// ---------------------------------------------------------------------------
// Gallery view state

/** The effective card style of one gallery view. */
export function useCardViewMode(): CardViewMode {
  const [mode, setMode] = useState<CardViewMode>(() =>
    normalizeCardViewMode(readLocal(CARD_VIEW_MODE_STORAGE_KEY)),
  );
  const { data, dataUpdatedAt, isSuccess } = useCardViewModeSetting();
  useEffect(() => {
    if (!isSuccess || data === undefined) return;
    setMode(data);
    writeLocal(CARD_VIEW_MODE_STORAGE_KEY, data);
  }, [data, dataUpdatedAt, isSuccess]);
  return mode;
}

/** The density of one gallery view; kept in local storage only. */
export function useGalleryDensity(): [GalleryDensity, (density: GalleryDensity) => void] {
  const [density, setDensityState] = useState<GalleryDensity>(() =>
    normalizeGalleryDensity(readLocal(GALLERY_DENSITY_STORAGE_KEY)),
  );
  const setDensity = (next: GalleryDensity) => {
    setDensityState(next);
    writeLocal(GALLERY_DENSITY_STORAGE_KEY, next);
  };
  return [density, setDensity];
}
