import { useMemo } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";

import type { TemplateFolder } from "../../../ipc/bindings.generated";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { promptTemplatesKey, usePromptTemplates } from "../templates/templateQueries";
import { buildTemplateTree, type TemplateSortOrder } from "./tree";

export const TEMPLATE_FOLDERS_ROOT = "template-folders";
export const templateFoldersKey = [TEMPLATE_FOLDERS_ROOT] as const;

export async function fetchTemplateFolders(): Promise<TemplateFolder[]> {
  return unwrapCommandResult(await ipcCommands.listTemplateFolders());
}

export function useTemplateFolders() {
  return useQuery({ queryKey: templateFoldersKey, queryFn: fetchTemplateFolders });
}

function useFolderMutation<TVariables, TResult>(
  run: (variables: TVariables) => Promise<TResult>,
  alsoTemplates = false,
) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: [TEMPLATE_FOLDERS_ROOT],
    mutationFn: run,
    onSuccess: async () => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: templateFoldersKey }),
        alsoTemplates ? queryClient.invalidateQueries({ queryKey: promptTemplatesKey }) : undefined,
      ]);
    },
  });
}

export function useCreateTemplateFolder() {
  return useFolderMutation(async ({ parentId, name }: { parentId: string | null; name: string }) =>
    unwrapCommandResult(await ipcCommands.createTemplateFolder({ parentId, name })),
  );
}

export function useRenameTemplateFolder() {
  return useFolderMutation(async ({ id, name }: { id: string; name: string }) =>
    unwrapCommandResult(await ipcCommands.renameTemplateFolder(id, name)),
  );
}

export function useMoveTemplateFolder() {
  return useFolderMutation(async ({ id, parentId }: { id: string; parentId: string | null }) =>
    unwrapCommandResult(await ipcCommands.moveTemplateFolder(id, parentId)),
  );
}

export function useDeleteTemplateFolder() {
  return useFolderMutation(
    async (id: string) => unwrapCommandResult(await ipcCommands.deleteTemplateFolder(id)),
    true,
  );
}

/** The folder tree over both lists, rebuilt when either list or the order changes. */
export function useTemplateTree(order: TemplateSortOrder = "latest") {
  const templates = usePromptTemplates();
  const folders = useTemplateFolders();
  const tree = useMemo(
    () => buildTemplateTree(folders.data ?? [], templates.data ?? [], order),
    [folders.data, templates.data, order],
  );
  return {
    tree,
    templates: templates.data,
    folders: folders.data,
    isLoading: templates.isLoading || folders.isLoading,
  };
}
