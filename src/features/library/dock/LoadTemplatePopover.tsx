import { useState, type RefObject } from "react";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { useI18n } from "../../../shared/i18n";
import { useAppNavigation } from "../../../shared/navigation";
import type { LoadMode } from "../basket/promptAssembly";
import { templateCountSummary } from "../templates/templateFormat";
import { usePromptTemplates } from "../templates/templateQueries";
import { QuickPopover } from "./QuickPopover";

export const LOAD_LIST_LIMIT = 6;

/** The most recently updated templates first, then the most recently created. */
export function recentTemplates(templates: readonly PromptTemplate[], limit = LOAD_LIST_LIMIT): PromptTemplate[] {
  return [...templates]
    .sort((a, b) =>
      a.updatedAt !== b.updatedAt ? (a.updatedAt < b.updatedAt ? 1 : -1) : a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0,
    )
    .slice(0, limit);
}

// The chosen mode stays while the front end runs.
let rememberedMode: LoadMode = "append";

export interface LoadTemplatePopoverProps {
  anchorRef: RefObject<HTMLElement | null>;
  onClose: () => void;
  onLoad: (template: PromptTemplate, mode: LoadMode) => void;
}

export function LoadTemplatePopover({ anchorRef, onClose, onLoad }: LoadTemplatePopoverProps) {
  const { t, locale } = useI18n();
  const { setView } = useAppNavigation();
  const templates = usePromptTemplates();
  const [mode, setModeState] = useState<LoadMode>(rememberedMode);
  const setMode = (next: LoadMode) => {
    rememberedMode = next;
    setModeState(next);
  };
  const list = recentTemplates(templates.data ?? []);

  return (
    <QuickPopover anchorRef={anchorRef} caption="Load Template" onClose={onClose}>
      <div className="dock-load-switch" role="radiogroup" aria-label="Load mode">
        {(["append", "overwrite"] as const).map((value) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={mode === value}
            className={mode === value ? "dock-load-switch-option active" : "dock-load-switch-option"}
            onClick={() => setMode(value)}
          >
            {value === "append" ? "Append" : "Overwrite"}
          </button>
        ))}
      </div>
      {list.length === 0 ? (
        <p className="dock-popover-empty">{t.promptTemplates.noTemplatesShort}</p>
      ) : (
        <div className="dock-load-list">
          {list.map((template) => (
            <button
              key={template.id}
              type="button"
              className="dock-load-card"
              onClick={() => {
                onLoad(template, mode);
                onClose();
              }}
            >
              <span className="dock-load-card-title">{template.title}</span>
              <span className="dock-load-card-summary">{templateCountSummary(t, template, locale)}</span>
            </button>
          ))}
        </div>
      )}
      <button
        type="button"
        className="dock-popover-link"
        onClick={() => {
          setView({ name: "prompt-templates" });
          onClose();
        }}
      >
        {t.promptTemplates.openEditor}
      </button>
    </QuickPopover>
  );
}
