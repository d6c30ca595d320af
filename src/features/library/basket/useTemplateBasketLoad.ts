import { useCallback, useState } from "react";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { usePromptBasket } from "./PromptBasketProvider";
import { templateTagsToItems, type LoadMode } from "./promptAssembly";

export interface TemplateBasketLoad {
  /** The template waiting for its variable values, or null. */
  pendingTemplate: PromptTemplate | null;
  requestLoad: (template: PromptTemplate, mode: LoadMode) => void;
  /** Loads the held template; `values` are the fields the user typed into (none = keep the names). */
  confirmSubstitution: (values?: Record<string, string>) => void;
  cancelSubstitution: () => void;
}

/**
 * Loads a template into the basket. A template with variables is held until
 * the caller's fill-variables dialog confirms or cancels.
 */
export function useTemplateBasketLoad(): TemplateBasketLoad {
  const { loadItems } = usePromptBasket();
  const [pending, setPending] = useState<{ template: PromptTemplate; mode: LoadMode } | null>(null);

  const requestLoad = useCallback(
    (template: PromptTemplate, mode: LoadMode) => {
      if (template.variables.length === 0) {
        loadItems(templateTagsToItems(template.tags), mode);
        return;
      }
      setPending({ template, mode });
    },
    [loadItems],
  );

  const confirmSubstitution = useCallback(
    (values?: Record<string, string>) => {
      if (!pending) return;
      const given = values && Object.keys(values).length > 0 ? values : undefined;
      loadItems(templateTagsToItems(pending.template.tags, given), pending.mode, given);
      setPending(null);
    },
    [pending, loadItems],
  );

  const cancelSubstitution = useCallback(() => setPending(null), []);

  return { pendingTemplate: pending?.template ?? null, requestLoad, confirmSubstitution, cancelSubstitution };
}
