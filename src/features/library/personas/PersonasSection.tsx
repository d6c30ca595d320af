import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { Persona } from "../../../ipc/bindings.generated";
import { filterScopeKey, useAppNavigation, type AppView } from "../../../app/navigation";
import { VirtualScrollbar } from "../../../app/ui/VirtualScrollbar";
import { usePersonas } from "../data/hooks";
import { useFilterState } from "../vault/FilterProvider";
import { DeletePersonaDialog } from "./DeletePersonaDialog";
import { PersonaFormDialog } from "./PersonaFormDialog";
import { PersonaIcon } from "./personaIcons";
import "./personas.css";

export interface PersonasSectionProps {
  /** The view to highlight; the current view when not given. */
  activeView?: AppView;
  /**
   * How the sidebar moves to a persona's page. When not given, the section
   * navigates itself and clears the gallery filters when the filter scope changes.
   */
  onNavigate?: (view: AppView) => void;
}

/** The sidebar's list of personas with its create and delete actions. */
export function PersonasSection({ activeView, onNavigate }: PersonasSectionProps) {
  const navigation = useAppNavigation();
  const filters = useFilterState();
  const personas = usePersonas();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Persona | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const current = activeView ?? navigation.view;

  const navigate = (target: AppView) => {
    if (onNavigate) {
      onNavigate(target);
      return;
    }
    const from = filterScopeKey(navigation.view);
    const to = filterScopeKey(target);
    if (from !== null && to !== null && from !== to) filters.clearAll();
    navigation.setView(target);
  };

  const openDelete = (event: MouseEvent | KeyboardEvent, persona: Persona) => {
    event.stopPropagation();
    event.preventDefault();
    setDeleting(persona);
  };

  return (
    <div className="sidebar-personas">
      <div className="sidebar-personas-header">
        <span className="sidebar-personas-title">Personas</span>
        <button type="button" className="sidebar-personas-new" onClick={() => setCreating(true)}>
          + New
        </button>
      </div>
      <div className="sidebar-personas-scroll">
        <div ref={listRef} className="sidebar-nav-group sidebar-persona-list">
          {(personas.data ?? []).map((persona) => {
            const active = current.name === "persona-detail" && current.personaId === persona.id;
            return (
              <div
                key={persona.id}
                className="sidebar-persona-item"
                onMouseEnter={() => setHovered(persona.id)}
                onMouseLeave={() => setHovered((id) => (id === persona.id ? null : id))}
              >
                <button
                  type="button"
                  className={active ? "sidebar-row active" : "sidebar-row"}
                  aria-current={active ? "page" : undefined}
                  onClick={() => navigate({ name: "persona-detail", personaId: persona.id })}
                >
                  <span className="icon-label">
                    <PersonaIcon icon={persona.icon} size={16} />
                    <span className="sidebar-row-text">{persona.name}</span>
                  </span>
                </button>
                {hovered === persona.id && (
                  <span
                    role="button"
                    tabIndex={0}
                    className="sidebar-row-action"
                    onClick={(event) => openDelete(event, persona)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === " ") openDelete(event, persona);
                    }}
                  >
                    Delete
                  </span>
                )}
              </div>
            );
          })}
        </div>
        <VirtualScrollbar targetRef={listRef} />
      </div>
      {creating && (
        <PersonaFormDialog
          onClose={() => setCreating(false)}
          onSaved={(id) => navigate({ name: "persona-detail", personaId: id })}
        />
      )}
      {deleting && <DeletePersonaDialog persona={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}
