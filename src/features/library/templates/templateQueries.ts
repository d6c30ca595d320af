// Queries and mutations of the prompt templates. Every mutation refreshes the
// template list on success, so the list, the editor and the dock's load
// popover all see the change.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";

import type { NewPromptTemplate, PromptTemplate, UpdatePromptTemplate } from "../../../ipc/bindings.generated";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";

export const PROMPT_TEMPLATES_ROOT = "prompt-templates";
export const promptTemplatesKey = [PROMPT_TEMPLATES_ROOT] as const;

export async function fetchPromptTemplates(): Promise<PromptTemplate[]> {
  return unwrapCommandResult(await ipcCommands.listPromptTemplates());
}

export function usePromptTemplates() {
  return useQuery({ queryKey: promptTemplatesKey, queryFn: fetchPromptTemplates });
}

function useTemplateMutation<TVariables, TResult>(run: (variables: TVariables) => Promise<TResult>) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: [PROMPT_TEMPLATES_ROOT],
    mutationFn: run,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: promptTemplatesKey }),
  });
}

export function useCreatePromptTemplate() {
  return useTemplateMutation(async (input: NewPromptTemplate) =>
    unwrapCommandResult(await ipcCommands.createPromptTemplate(input)),
  );
}

export function useUpdatePromptTemplate() {
  return useTemplateMutation(async ({ id, input }: { id: string; input: UpdatePromptTemplate }) =>
    unwrapCommandResult(await ipcCommands.updatePromptTemplate(id, input)),
  );
}

export function useDeletePromptTemplate() {
  return useTemplateMutation(async (id: string) => {
    unwrapCommandResult(await ipcCommands.deletePromptTemplate(id));
  });
}

export function useSetPromptTemplatePersona() {
  return useTemplateMutation(async ({ id, personaId }: { id: string; personaId: string | null }) =>
    unwrapCommandResult(await ipcCommands.setPromptTemplatePersona(id, personaId)),
  );
}

export function useMovePromptTemplate() {
  return useTemplateMutation(async ({ id, folderId }: { id: string; folderId: string | null }) =>
    unwrapCommandResult(await ipcCommands.movePromptTemplate(id, folderId)),
  );
}
