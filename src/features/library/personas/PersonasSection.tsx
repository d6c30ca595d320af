import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { Persona } from "../../../ipc/bindings.generated";
import { filterScopeKey, useAppNavigation, type AppView } from "../../../shared/navigation";
import { VirtualScrollbar } from "../../../shared/ui/VirtualScrollbar";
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

/** Height of one persona row plus the gap below it; the stylesheet fixes both. */
export const PERSONA_ROW_PITCH = 32;
/** Rows drawn above and below the visible ones, so a quick scroll shows no gap. */
const OVERSCAN_ROWS = 8;
/** Rows drawn before the list's height is known (and where no layout is, as in tests). */
const UNMEASURED_ROWS = 40;

/** The rows [start, end) of `count` that a list scrolled to `scrollTop` and `height` tall shows. */
export function visibleRowRange(count: number, scrollTop: number, height: number): { start: number; end: number } {
  if (height <= 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const first = Math.floor(Math.max(0, scrollTop) / PERSONA_ROW_PITCH);
  const start = Math.max(0, Math.min(count, first) - OVERSCAN_ROWS);
  const end = Math.min(count, first + Math.ceil(height / PERSONA_ROW_PITCH) + 1 + OVERSCAN_ROWS);
  return { start, end };
}

/**
 * The sidebar's list of personas with its create and delete actions. Only the
 * rows in view are drawn: a library synced from elsewhere may hold tens of
 * thousands of personas, and drawing them all would hold up the whole page.
 */
export function PersonasSection({ activeView, onNavigate }: PersonasSectionProps) {
  const navigation = useAppNavigation();
  const filters = useFilterState();
  const personas = usePersonas();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Persona | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ scrollTop: 0, height: 0 });
  const current = activeView ?? navigation.view;
  const all = personas.data ?? [];
  const { start, end } = visibleRowRange(all.length, view.scrollTop, view.height);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const measure = () => setView({ scrollTop: list.scrollTop, height: list.clientHeight });
    measure();
    list.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(list);
    return () => {
      list.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, []);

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
        <div ref={listRef} className="sidebar-persona-list">
          <div
            className="sidebar-nav-group sidebar-persona-rows"
            style={{ height: all.length * PERSONA_ROW_PITCH, paddingTop: start * PERSONA_ROW_PITCH }}
          >
            {all.slice(start, end).map((persona) => {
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
