// The dashboard's reads of the usage log, all under the "token-usage" root so
// that a new record or a clear refreshes every one of them.

import { keepPreviousData, useQuery } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { TOKEN_USAGE_ROOT } from "./useLatestTokenUsageForImage";

const STALE_MS = 30_000;

export interface UsageFilters {
  start: string | null;
  feature: string | null;
  providers: string[] | null;
}

const common = { staleTime: STALE_MS, placeholderData: keepPreviousData };

export function useUsageSummary({ start, feature, providers }: UsageFilters) {
  return useQuery({
    queryKey: [TOKEN_USAGE_ROOT, "summary", start, feature, providers],
    queryFn: async () => unwrapCommandResult(await ipcCommands.getTokenUsageSummary(start, null, null, feature, providers)),
    ...common,
  });
}

export function useFeatureBreakdown({ start, providers }: UsageFilters) {
  return useQuery({
    queryKey: [TOKEN_USAGE_ROOT, "features", start, providers],
    queryFn: async () => unwrapCommandResult(await ipcCommands.getTokenUsageFeatureBreakdown(start, null, providers)),
    ...common,
  });
}

export function useUsageByModel(start: string | null, feature: string | null, providers: string[] | null) {
  return useQuery({
    queryKey: [TOKEN_USAGE_ROOT, "by-model", start, feature, providers],
    queryFn: async () => unwrapCommandResult(await ipcCommands.getTokenUsageByModel(start, null, feature, providers)),
    ...common,
  });
}

export function useRecentUsage({ start, feature, providers }: UsageFilters, limit: number) {
  return useQuery({
    queryKey: [TOKEN_USAGE_ROOT, "recent", start, feature, providers, limit],
    queryFn: async () =>
      unwrapCommandResult(await ipcCommands.listRecentTokenUsage(start, null, feature, limit + 1, providers)),
    ...common,
  });
}
