import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { failureMessageText } from "../../../ipc/errorText";
import { PERSONAS_ROOT } from "../data/queryKeys";

export interface PersonaInput {
  name: string;
  description: string | null;
  /** Null = every category. */
  targetCategories: string[] | null;
  icon: string;
}

export function useCreatePersona() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async ({ name, description, targetCategories, icon }: PersonaInput) =>
      unwrapCommandResult(await ipcCommands.createPersona(name, description, targetCategories, icon)),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: [PERSONAS_ROOT] }),
  });
}

export function useUpdatePersona() {
  const queryClient = useQueryClient();
  return useMutation({
    // The update command keeps the stored value for a null, so "every
    // category" is sent as an empty list, which the back end stores as every
    // category.
    mutationFn: async ({ id, name, description, targetCategories, icon }: PersonaInput & { id: string }) =>
      unwrapCommandResult(await ipcCommands.updatePersona(id, name, description, targetCategories ?? [], icon)),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: [PERSONAS_ROOT] }),
  });
}

export function useDeletePersona() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (id: string) => unwrapCommandResult(await ipcCommands.deletePersona(id)),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: [PERSONAS_ROOT] }),
  });
}

/** The message a failed persona change shows, or the fallback when it has none. */
export function failureMessage(error: unknown, fallback: string): string {
  return failureMessageText(error, fallback);
}
