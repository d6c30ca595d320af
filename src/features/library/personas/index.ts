export {
  ANALYSIS_CATEGORIES,
  LOCKED_CATEGORY,
  resolveCategoryScope,
  targetCategoriesFromSelection,
} from "./categoryScope";
export type { AnalysisCategory } from "./categoryScope";
export { PersonaFormDialog, PersonaEditorDialog } from "./PersonaFormDialog";
export type { PersonaFormDialogProps } from "./PersonaFormDialog";
export { PersonaPage, PersonaDetailPage } from "./PersonaPage";
export type { PersonaPageProps } from "./PersonaPage";
export { PersonasSection } from "./PersonasSection";
