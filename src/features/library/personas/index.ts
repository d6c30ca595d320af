export {
  ANALYSIS_CATEGORIES,
  LOCKED_CATEGORY,
  resolveCategoryScope,
  targetCategoriesFromSelection,
} from "./categoryScope";
export type { AnalysisCategory } from "./categoryScope";
export { PersonaFormDialog, PersonaEditorDialog } from "./PersonaFormDialog";
export type { PersonaFormDialogProps } from "./PersonaFormDialog";
export { DeletePersonaDialog } from "./DeletePersonaDialog";
export type { DeletePersonaDialogProps } from "./DeletePersonaDialog";
export { CategoryScopeEditor, CATEGORY_SCOPE_GROUPS } from "./CategoryScopeEditor";
export type { ScopeMode, ScopeSelection } from "./CategoryScopeEditor";
export { CategoryScopeChips } from "./CategoryScopeChips";
export { PersonaIcon, personaIcons, personaIconEntry, randomPersonaIcon } from "./personaIcons";
export { useCreatePersona, useUpdatePersona, useDeletePersona } from "./personaMutations";
export type { PersonaInput } from "./personaMutations";
export { PersonaPage, PersonaDetailPage } from "./PersonaPage";
export type { PersonaPageProps } from "./PersonaPage";
export { PersonaGallery } from "./PersonaGallery";
export { PersonasSection } from "./PersonasSection";
export type { PersonasSectionProps } from "./PersonasSection";
