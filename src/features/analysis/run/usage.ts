// The tokens each model call used, recorded for the usage dashboard. Recording
// never holds up or fails the call it accounts for.

import type { QueryClient } from "@tanstack/react-query";

import { queryClient as appQueryClient } from "../../../shared/queryClient";
import { ipcCommands, type NewTokenUsageLog } from "../../../ipc/bindings.generated";

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.round(value)) : undefined;
}

/** The usage of a model-call result: the SDK's counts, else Google's own metadata, else zeros. */
export function extractTokenUsage(result: {
  usage?: { inputTokens?: unknown; outputTokens?: unknown; totalTokens?: unknown } | null;
  providerMetadata?: unknown;
}): TokenUsage {
  const usage = result.usage;
  const input = count(usage?.inputTokens);
  const output = count(usage?.outputTokens);
  if (input !== undefined || output !== undefined) {
    const inputTokens = input ?? 0;
    const outputTokens = output ?? 0;
    return { inputTokens, outputTokens, totalTokens: count(usage?.totalTokens) ?? inputTokens + outputTokens };
  }
  const google = (result.providerMetadata as { google?: { usageMetadata?: Record<string, unknown> } } | undefined)
    ?.google?.usageMetadata;
  const prompt = count(google?.promptTokenCount);
  const candidates = count(google?.candidatesTokenCount);
  if (prompt !== undefined || candidates !== undefined) {
    const inputTokens = prompt ?? 0;
    const outputTokens = candidates ?? 0;
    return {
      inputTokens,
      outputTokens,
      totalTokens: count(google?.totalTokenCount) ?? inputTokens + outputTokens,
    };
  }
  return { inputTokens: 0, outputTokens: 0, totalTokens: 0 };
}

export function recordUsageInBackground(log: NewTokenUsageLog, client: QueryClient = appQueryClient): void {
  void (async () => {
    try {
      const result = await ipcCommands.recordTokenUsage(log);
      if (result.status === "error") {
        console.warn("Failed to record token usage:", result.error);
        return;
      }
      void client.invalidateQueries({ queryKey: ["token-usage"] });
    } catch (error) {
      console.warn("Failed to record token usage:", error);
    }
  })();
}
