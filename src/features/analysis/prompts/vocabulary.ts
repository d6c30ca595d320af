// The words an analysis is asked in and answered with: subject types, what
// each tag key covers, which genres a key applies to, and how dense the tags
// should be.

import { ANALYSIS_TAG_KEYS, type AnalysisTagKey } from "../categories";

export const SUBJECT_TYPES = [
  "PHOTO_PERSON",
  "ANIME_PERSON",
  "ANIMAL_CREATURE",
  "OBJECT_PRODUCT",
  "SCENERY_ARCH",
  "DIGITAL_3D",
  "TYPOGRAPHY_LOGO",
] as const;
export type SubjectType = (typeof SUBJECT_TYPES)[number];

export const KEY_DESCRIPTIONS: Readonly<Record<AnalysisTagKey, string>> = {
  subject: 'core identity first (e.g. "1woman", "ceramic vase"), then 2-4 geometry/silhouette/scale tags',
  facial_features: "eye/nose/lip/brow shape and structure",
  hair_style: "hair color, length, texture, styling",
  skin_makeup: "skin tone/quality and any visible makeup",
  style_medium: 'medium + capture technique (e.g. "product photography", "octane render", "anime cel")',
  action_pose: "pose/limb/gaze (living subject) or angle/arrangement/perspective (object, layout)",
  attire_details:
    "garment/material/hardware + individual fasteners/seams/joints/buttons (person); surface finish, hardware, individual screws/rivets/panel joints, material reflectivity (matte/glossy/metallic), transparency/refraction, manufacturing marks, printed graphics (object, 3D); stroke/kerning/border (typography)",
  environment: "backdrop, floor, surrounding, negative space",
  lighting_color:
    "light direction/diffusion/shadow per surface; material-specific reflections, specular highlights, refraction through transparent/translucent parts; dominant/secondary/accent palette",
  render_style: 'render engine/technique/stylization (e.g. "pbr realistic render", "low-poly stylized")',
  material_texture: "surface materials + shaders (3D); scene materials/surfaces/textures (architecture)",
  composition: "camera angle + framing (3D); perspective + framing (architecture)",
  typeface_style: "font style, weight, character",
  color_palette: "color scheme used",
  layout_composition: "text/icon element arrangement",
  iconography: "symbol/icon elements + style",
  architectural_style: "architectural/landscape descriptors",
};

export interface GenreGate {
  keys: readonly AnalysisTagKey[];
  separator: string;
  genres: string;
}

export const GENRE_GATES: readonly GenreGate[] = [
  { keys: ["facial_features", "hair_style", "skin_makeup"], separator: "/", genres: "PHOTO_PERSON, ANIME_PERSON" },
  { keys: ["render_style"], separator: ", ", genres: "DIGITAL_3D" },
  { keys: ["material_texture", "composition"], separator: ", ", genres: "DIGITAL_3D, SCENERY_ARCH" },
  {
    keys: ["typeface_style", "color_palette", "layout_composition", "iconography"],
    separator: ", ",
    genres: "TYPOGRAPHY_LOGO",
  },
  { keys: ["architectural_style"], separator: ", ", genres: "SCENERY_ARCH" },
];

export function gateGenresFor(key: string): string | undefined {
  return GENRE_GATES.find((gate) => (gate.keys as readonly string[]).includes(key))?.genres;
}

export const TAG_DENSITIES = {
  compact: "core subject, medium, silhouette, dominant colors only — skip micro-detail",
  standard: "full geometry, materials, hardware, individual sub-parts, lighting — natural depth, no padding",
  exhaustive:
    "microscopic: every seam, stitch, screw, rivet, joint, edge coating; material-specific reflections, specular highlights, refraction, micro-shadows",
} as const;
export type TagDensity = keyof typeof TAG_DENSITIES;

/** The stored `decompose_tag_density`; anything unset or unknown is "standard". */
export function normalizeTagDensity(value: string | null | undefined): TagDensity {
  return value && Object.prototype.hasOwnProperty.call(TAG_DENSITIES, value) ? (value as TagDensity) : "standard";
}

/** How many new tags a deepen asks for; a few more than the most are kept. */
export const DEEPEN_MIN_TAGS = 5;
export const DEEPEN_MAX_TAGS = 10;
