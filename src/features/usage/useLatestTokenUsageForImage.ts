import { useQuery } from "@tanstack/react-query";
import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";

export const TOKEN_USAGE_ROOT = "token-usage";

export function latestTokenUsageForImageKey(sourceImageId: string) {
  return [TOKEN_USAGE_ROOT, "latest-for-image", sourceImageId] as const;
}

/** The last recorded analysis usage of an image; fetched only while enabled. */
export function useLatestTokenUsageForImage(sourceImageId: string, enabled: boolean) {
  return useQuery({
    queryKey: latestTokenUsageForImageKey(sourceImageId),
    queryFn: async () =>
      unwrapCommandResult(await ipcCommands.getLatestTokenUsageForImage(sourceImageId)),
    enabled,
    staleTime: 5 * 60 * 1000,
  });
}
