import { useState } from "react";

import { useI18n } from "../../../shared/i18n";
import { TemplateListPanel } from "../folders/TemplateListPanel";
import { CreateTemplateDialog, type CreateMode } from "./TemplateDialogs";
import { TemplateEditor } from "./TemplateEditor";
import { usePromptTemplates } from "./templateQueries";
import { useResizableListPanel } from "./useResizableListPanel";
import "./templates.css";

export const TEMPLATE_LIST_WIDTH_KEY = "template-list-panel-width";

/** The template editor view: the folder tree at the left, the open template at the right. */
export function PromptTemplatesPage() {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  const panel = useResizableListPanel(TEMPLATE_LIST_WIDTH_KEY);
  const templates = usePromptTemplates().data;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [createMode, setCreateMode] = useState<CreateMode | null>(null);
  const selected = selectedId === null ? undefined : templates?.find((template) => template.id === selectedId);

  return (
    <div className="prompt-templates-page" ref={panel.containerRef} data-resizing={panel.isDragging}>
      <div className="list-panel" style={{ width: panel.width }}>
        <TemplateListPanel
          width={panel.width}
          selectedTemplateId={selected ? selected.id : null}
          onSelectTemplate={setSelectedId}
          onNewTemplate={() => setCreateMode("scratch")}
        />
      </div>
      <div className="list-splitter" aria-label={texts.resizeList} {...panel.separatorProps} />
      <div className="template-editor-pane">
        {selected ? (
          <TemplateEditor key={selected.id} template={selected} onDeleted={() => setSelectedId(null)} />
        ) : (
          <div className="template-empty-selection">
            <p className="template-empty-title">{texts.emptySelection}</p>
            <p className="template-empty-hint">{texts.emptySelectionHint}</p>
            <button
              type="button"
              className="tpl-btn"
              title={texts.pasteAsTextTitle}
              onClick={() => setCreateMode("paste")}
            >
              {texts.pasteAsText}
            </button>
          </div>
        )}
      </div>
      {createMode && (
        <CreateTemplateDialog
          initialMode={createMode}
          onClose={() => setCreateMode(null)}
          onCreated={(template) => setSelectedId(template.id)}
        />
      )}
    </div>
  );
}
