// The analysis categories: their labels, short labels, priority tiers and the
// dictionary keys of their translated names.

export interface CategoryInfo {
  /** English label; absent for a category that is never shown on its own. */
  label?: string;
  shortLabel?: string;
  tier: 1 | 2 | 3 | 4 | 5;
  /** Key into the dictionary group `categories`. */
  labelKey?: string;
  /** Theme colour variables of the categories that have their own chip palette. */
  colorVars?: { bg: string; fg: string; border: string };
}

const colorVars = (name: string) => ({
  bg: `--cat-${name}-bg`,
  fg: `--cat-${name}-fg`,
  border: `--cat-${name}-border`,
});

export const CATEGORY_TABLE: Readonly<Record<string, CategoryInfo>> = {
  SUBJECT: { label: "Subject", shortLabel: "Subject", tier: 1, labelKey: "subject", colorVars: colorVars("subject") },
  FACIAL_FEATURES: { label: "Facial Features", shortLabel: "Face", tier: 2, labelKey: "facialFeatures" },
  HAIR_STYLE: { label: "Hair Style", shortLabel: "Hair", tier: 2, labelKey: "hairStyle" },
  SKIN_MAKEUP: { label: "Skin & Makeup", shortLabel: "Skin", tier: 2, labelKey: "skinMakeup" },
  ATTIRE_DETAILS: { label: "Attire & Details", shortLabel: "Attire", tier: 2, labelKey: "attireDetails", colorVars: colorVars("attire-details") },
  ACTION_POSE: { label: "Action & Pose", shortLabel: "Pose", tier: 3, labelKey: "actionPose", colorVars: colorVars("action-pose") },
  EXPRESSION: { tier: 3 },
  ENVIRONMENT: { label: "Environment", shortLabel: "Env", tier: 4, labelKey: "environment", colorVars: colorVars("environment") },
  LIGHTING_COLOR: { label: "Lighting & Palette", shortLabel: "Light", tier: 4, labelKey: "lightingColor", colorVars: colorVars("lighting-color") },
  STYLE_MEDIUM: { label: "Style & Medium", shortLabel: "Style", tier: 5, labelKey: "styleMedium", colorVars: colorVars("style-medium") },
  CUSTOM: { label: "Custom", shortLabel: "Custom", tier: 5, labelKey: "custom", colorVars: colorVars("custom") },
  RENDER_STYLE: { label: "Render Style", shortLabel: "Render", tier: 5, labelKey: "renderStyle" },
  MATERIAL_TEXTURE: { label: "Material & Texture", shortLabel: "Material", tier: 5, labelKey: "materialTexture" },
  COMPOSITION: { label: "Composition", shortLabel: "Comp", tier: 5, labelKey: "composition" },
  TYPEFACE_STYLE: { label: "Typeface Style", shortLabel: "Type", tier: 5, labelKey: "typefaceStyle" },
  COLOR_PALETTE: { label: "Color Palette", shortLabel: "Palette", tier: 5, labelKey: "colorPalette" },
  LAYOUT_COMPOSITION: { label: "Layout Composition", shortLabel: "Layout", tier: 5, labelKey: "layoutComposition" },
  ICONOGRAPHY: { label: "Iconography", shortLabel: "Icon", tier: 5, labelKey: "iconography" },
  ARCHITECTURAL_STYLE: { label: "Architectural Style", shortLabel: "Arch", tier: 5, labelKey: "architecturalStyle" },
};

/**
 * The 17 lower-case category keys an analysis fills, in the order of its
 * answer; upper-cased they are chunk categories.
 */
export const ANALYSIS_TAG_KEYS = [
  "subject",
  "facial_features",
  "hair_style",
  "skin_makeup",
  "style_medium",
  "action_pose",
  "attire_details",
  "environment",
  "lighting_color",
  "render_style",
  "material_texture",
  "composition",
  "typeface_style",
  "color_palette",
  "layout_composition",
  "iconography",
  "architectural_style",
] as const;
export type AnalysisTagKey = (typeof ANALYSIS_TAG_KEYS)[number];

function tableEntry(category: string | null | undefined): CategoryInfo | undefined {
  if (category == null) return undefined;
  const key = category.trim().toUpperCase();
  return Object.prototype.hasOwnProperty.call(CATEGORY_TABLE, key) ? CATEGORY_TABLE[key] : undefined;
}

/** Priority tier of a category: 1 sorts first; unknown or no category is 5. */
export function categoryPriority(category: string | null | undefined): number {
  return tableEntry(category)?.tier ?? 5;
}

/** The `categories` group of the dictionary, as far as these functions read it. */
export type CategoryTexts = Readonly<Record<string, string | undefined>>;

export interface CategoryLabelParts {
  english: string;
  /** The interface language's name when it adds something to the English one. */
  translated?: string;
  /** What the interface shows: English, or "English · translated". */
  display: string;
}

function englishLabel(category: string | null | undefined): string {
  if (category == null || category.trim() === "") return "Custom";
  const entry = tableEntry(category);
  return entry?.label ?? category;
}

/**
 * The label of a category. With a non-English interface, the dictionary's
 * text of the category is added when it differs from the English label.
 */
export function categoryLabel(
  category: string | null | undefined,
  texts?: CategoryTexts,
  locale = "en",
): CategoryLabelParts {
  const english = englishLabel(category);
  const labelKey =
    category == null || category.trim() === "" ? "custom" : tableEntry(category)?.labelKey;
  let translated: string | undefined;
  if (locale !== "en" && texts && labelKey) {
    const text = texts[labelKey];
    if (typeof text === "string" && text !== "" && text.trim().toLowerCase() !== english.trim().toLowerCase()) {
      translated = text;
    }
  }
  return {
    english,
    translated,
    display: translated ? `${english} · ${translated}` : english,
  };
}

/** The short label of a category, for tight spaces. */
export function categoryShortLabel(category: string | null | undefined): string {
  if (category == null || category.trim() === "") return "Custom";
  return tableEntry(category)?.shortLabel ?? category;
}
