import { interpolate, useI18n } from "../../../shared/i18n";
import { ToggleSwitch } from "../../../shared/ui/ToggleSwitch";
import { categoryLabel } from "../../analysis";
import { CategoryLabel } from "../tags/CategoryLabel";
import { ANALYSIS_CATEGORIES, LOCKED_CATEGORY, type AnalysisCategory } from "../../analysis";

export type ScopeMode = "all" | "custom";

export interface ScopeSelection {
  selected: ReadonlySet<string>;
  mode: ScopeMode;
}

export type ScopeGroupId = "core" | "person" | "render3d" | "typography" | "scenery";

export const CATEGORY_SCOPE_GROUPS: readonly { id: ScopeGroupId; categories: readonly AnalysisCategory[] }[] = [
  { id: "core", categories: ["SUBJECT", "STYLE_MEDIUM", "ACTION_POSE", "ATTIRE_DETAILS", "ENVIRONMENT", "LIGHTING_COLOR"] },
  { id: "person", categories: ["FACIAL_FEATURES", "HAIR_STYLE", "SKIN_MAKEUP"] },
  { id: "render3d", categories: ["RENDER_STYLE", "MATERIAL_TEXTURE", "COMPOSITION"] },
  { id: "typography", categories: ["TYPEFACE_STYLE", "COLOR_PALETTE", "LAYOUT_COMPOSITION", "ICONOGRAPHY"] },
  { id: "scenery", categories: ["ARCHITECTURAL_STYLE"] },
];

const TOTAL = ANALYSIS_CATEGORIES.length;
const allSelected = (): Set<string> => new Set(ANALYSIS_CATEGORIES);

/** The label of a category in the interface language (English when it has none), with its English form. */
export function useCategoryNames() {
  const { t, locale } = useI18n();
  return (category: string) => {
    const parts = categoryLabel(category, t.categories, locale);
    return { english: parts.english, shown: parts.translated ?? parts.english, display: parts.display };
  };
}

export interface CategoryScopeEditorProps {
  selection: ScopeSelection;
  onChange: (selection: ScopeSelection) => void;
}

export function CategoryScopeEditor({ selection, onChange }: CategoryScopeEditorProps) {
  const { t } = useI18n();
  const texts = t.personas.categoryScope;
  const isAll = selection.mode === "all";
  const selectedCount = isAll ? TOTAL : selection.selected.size;
  const hasUnlocked = [...selection.selected].some((id) => id !== LOCKED_CATEGORY);

  const toggle = (category: string, checked: boolean) => {
    const next = new Set(selection.selected);
    if (checked) next.add(category);
    else next.delete(category);
    onChange({ selected: next, mode: selection.mode });
  };

  return (
    <section className="category-scope-editor">
      <h3 className="category-scope-title">{texts.title}</h3>
      <p className="category-scope-description">{texts.description}</p>
      <div className="category-scope-all-row">
        <div>
          <div className="category-scope-all-label">{texts.allLabel}</div>
          <div className="category-scope-all-hint">{texts.allHint}</div>
        </div>
        <ToggleSwitch
          checked={isAll}
          label={texts.allLabel}
          onChange={(on) => onChange({ selected: allSelected(), mode: on ? "all" : "custom" })}
        />
      </div>
      <div className="category-scope-count-row">
        <span className="category-scope-count" style={{ opacity: isAll ? 0.5 : 1 }}>
          {interpolate(texts.selectedCount, { selected: selectedCount, total: TOTAL })}
        </span>
        <button
          type="button"
          className="link-button"
          disabled={selectedCount === TOTAL}
          onClick={() => onChange({ selected: allSelected(), mode: "all" })}
        >
          {texts.selectAll}
        </button>
        <button
          type="button"
          className="link-button"
          disabled={!isAll && !hasUnlocked}
          onClick={() => onChange({ selected: new Set([LOCKED_CATEGORY]), mode: "custom" })}
        >
          {texts.clearAll}
        </button>
      </div>
      <fieldset className="category-scope-groups" disabled={isAll} style={{ opacity: isAll ? 0.5 : 1 }}>
        {CATEGORY_SCOPE_GROUPS.map((group) => (
          <div key={group.id} className="category-scope-group">
            <div className="category-scope-group-title">{texts.groups[group.id]}</div>
            <div className="category-scope-grid">
              {group.categories.map((category) => {
                const locked = category === LOCKED_CATEGORY;
                return (
                  <label key={category} className="category-scope-option" title={locked ? texts.lockedHint : undefined}>
                    <input
                      type="checkbox"
                      checked={locked || selection.selected.has(category)}
                      disabled={locked}
                      onChange={(event) => toggle(category, event.target.checked)}
                    />
                    <CategoryLabel category={category} layout="stacked" />
                  </label>
                );
              })}
            </div>
          </div>
        ))}
      </fieldset>
    </section>
  );
}
