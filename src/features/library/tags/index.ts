export { TagCopyProvider, TagMenuProvider, useTagCopy, type TagCopyValue } from "./TagCopyProvider";
export { tagCopyEntries, placeMenu, type TagCopyEntry, type TagCopyKind } from "./copyMenu";
export { TagChip, type TagChipProps } from "./TagChip";
export { TagPill, type TagPillProps } from "./TagPill";
export { CategoryLabel, type CategoryLabelProps } from "./CategoryLabel";
export {
  categoryChipColors,
  variableChipColors,
  toneColors,
  chipStyle,
  type ChipColors,
  type TagTone,
  type ToneColors,
} from "./chipColors";
export {
  SUBJECT_TYPES,
  SUBJECT_TYPE_IDS,
  UNCLASSIFIED_SUBJECT_TYPE,
  UNCLASSIFIED_INFO,
  subjectTypeInfo,
  subjectTypeLabel,
  isKnownSubjectType,
  type SubjectTypeInfo,
} from "./subjectTypes";
export * from "./icons";
