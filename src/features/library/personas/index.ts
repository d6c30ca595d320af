export {
  ANALYSIS_CATEGORIES,
  LOCKED_CATEGORY,
  resolveCategoryScope,
  targetCategoriesFromSelection,
} from "../../analysis";
export type { AnalysisCategory } from "../../analysis";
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
// The persona page and its gallery are not exported here: the app loads them
// on first use, and an import through this index would pull them into the
// script the page parses first.
export { PersonasSection } from "./PersonasSection";
export type { PersonasSectionProps } from "./PersonasSection";
