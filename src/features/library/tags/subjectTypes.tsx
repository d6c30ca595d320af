import type { ComponentType } from "react";
import {
  CameraIcon,
  CubeIcon,
  LetterTIcon,
  MountainsIcon,
  PaletteIcon,
  PawIcon,
  QuestionCircleIcon,
  ShoppingBagIcon,
} from "./icons";

/** Stands for images that have no subject type in the filters. */
export const UNCLASSIFIED_SUBJECT_TYPE = "UNCLASSIFIED";

export interface SubjectTypeInfo {
  id: string;
  label: string;
  Icon: ComponentType<{ size?: number; strokeWidth?: number }>;
}

/** The seven subject types in their display order. */
export const SUBJECT_TYPES: readonly SubjectTypeInfo[] = [
  { id: "PHOTO_PERSON", label: "Photo Person", Icon: CameraIcon },
  { id: "ANIME_PERSON", label: "Anime", Icon: PaletteIcon },
  { id: "ANIMAL_CREATURE", label: "Creature", Icon: PawIcon },
  { id: "OBJECT_PRODUCT", label: "Product", Icon: ShoppingBagIcon },
  { id: "SCENERY_ARCH", label: "Scenery", Icon: MountainsIcon },
  { id: "DIGITAL_3D", label: "Digital 3D", Icon: CubeIcon },
  { id: "TYPOGRAPHY_LOGO", label: "Graphic", Icon: LetterTIcon },
];

export const UNCLASSIFIED_INFO: SubjectTypeInfo = {
  id: UNCLASSIFIED_SUBJECT_TYPE,
  label: "Unclassified",
  Icon: QuestionCircleIcon,
};

export const SUBJECT_TYPE_IDS: readonly string[] = SUBJECT_TYPES.map((s) => s.id);

/** The subject type's entry, the unclassified entry for its id, or nothing for an unknown id. */
export function subjectTypeInfo(id: string | null | undefined): SubjectTypeInfo | undefined {
  if (!id) return undefined;
  if (id === UNCLASSIFIED_SUBJECT_TYPE) return UNCLASSIFIED_INFO;
  return SUBJECT_TYPES.find((s) => s.id === id);
}

export function subjectTypeLabel(id: string | null | undefined): string | undefined {
  return subjectTypeInfo(id)?.label;
}

export function isKnownSubjectType(id: string | null | undefined): boolean {
  return !!id && SUBJECT_TYPE_IDS.includes(id);
}
