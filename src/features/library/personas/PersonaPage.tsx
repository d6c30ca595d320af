import { useState } from "react";
import { useI18n } from "../../../shared/i18n";
import { PencilIcon } from "../../../shared/ui/Icon";
import { usePersonas } from "../data/hooks";
import { ImageImportControl } from "../import";
import { CategoryScopeChips } from "./CategoryScopeChips";
import { PersonaFormDialog } from "./PersonaFormDialog";
import { PersonaGallery } from "./PersonaGallery";
import { PersonaIcon } from "./personaIcons";
import "./personas.css";

export interface PersonaPageProps {
  personaId: string;
}


/** The page of one persona: its header and its gallery. */
export function PersonaPage({ personaId }: PersonaPageProps) {
  const { t } = useI18n();
  const personas = usePersonas();
  const persona = personas.data?.find((entry) => entry.id === personaId) ?? null;
  const [editing, setEditing] = useState(false);

  return (
    <div className="persona-page">
      <header className="persona-page-header">
        <div className="persona-page-heading-block">
          <div className="persona-page-heading-row">
            <h1 className="persona-page-heading">
              {persona && (
                <>
                  <PersonaIcon icon={persona.icon} size={18} />
                  <span>{persona.name}</span>
                </>
              )}
            </h1>
            {persona && (
              <button
                type="button"
                className="icon-button persona-page-edit"
                aria-label={t.personas.editButton}
                title={t.personas.editButton}
                onClick={() => setEditing(true)}
              >
                <PencilIcon />
              </button>
            )}
          </div>
          {persona?.description && <p className="persona-page-description">{persona.description}</p>}
          {persona && <CategoryScopeChips targetCategories={persona.targetCategories} />}
        </div>
        <div className="persona-page-actions">
          <ImageImportControl personaId={personaId} />
        </div>
      </header>
      <PersonaGallery personaId={personaId} />
      {editing && persona && <PersonaFormDialog persona={persona} onClose={() => setEditing(false)} />}
    </div>
  );
}

export const PersonaDetailPage = PersonaPage;
