// The short status of the chosen vision provider shown in the title bar.

import { useQuery } from "@tanstack/react-query";

import { useHasApiKey } from "../preferences";
import { checkBaseUrl } from "../preferences";
import { parseOllamaBaseUrl, useAppSetting } from "../preferences";
import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { getOllamaStatus } from "./ollama/client";
import { PROVIDER_DISPLAY_NAMES, isCloudVisionProvider, normalizeVisionProvider } from "./providers";

export interface VisionProviderStatus {
  tier: "local" | "custom" | "cloud";
  connected: boolean;
  label: string;
  /**
   * The settings (or the first answer they need) are still on their way: the
   * status is not known yet, and says nothing rather than a wrong alarm.
   */
  checking?: boolean;
}

export const ollamaStatusQueryKey = (baseUrl: string) => ["ollama", "status", baseUrl] as const;

/** Whether the Ollama server answers; checked every 30 s while asked for. */
export function useOllamaStatus(baseUrl: string, enabled = true) {
  return useQuery({
    queryKey: ollamaStatusQueryKey(baseUrl),
    queryFn: () => getOllamaStatus(baseUrl),
    enabled,
    staleTime: 10_000,
    refetchInterval: 30_000,
  });
}

export function visionProviderStatus(input: {
  provider: string | null | undefined;
  ollamaRunning: boolean;
  ollamaModel: string | null | undefined;
  customBaseUrl: string | null | undefined;
  customModel: string | null | undefined;
  hasKey: boolean;
  cloudModel: string | null | undefined;
}): VisionProviderStatus {
  const provider = normalizeVisionProvider(input.provider);
  if (provider === "ollama") {
    if (!input.ollamaRunning) return { tier: "local", connected: false, label: "Local · Disconnected" };
    const model = input.ollamaModel?.trim() || "no model set";
    return { tier: "local", connected: true, label: `Local · Ollama / ${model}` };
  }
  if (provider === "custom") {
    const checked = checkBaseUrl(input.customBaseUrl ?? "");
    const model = input.customModel?.trim() ?? "";
    if (!checked.ok || model === "") return { tier: "custom", connected: false, label: "Custom · Not configured" };
    return { tier: "custom", connected: true, label: `Custom · ${new URL(checked.url).host} / ${model}` };
  }
  if (!input.hasKey) return { tier: "cloud", connected: false, label: "Cloud · Missing Key" };
  const model = input.cloudModel?.trim() || "auto";
  return { tier: "cloud", connected: true, label: `Cloud · ${PROVIDER_DISPLAY_NAMES[provider]} / ${model}` };
}

/** The status read once, outside React: settings, key and Ollama asked directly. */
export async function connectionStatus(): Promise<VisionProviderStatus> {
  const read = async (key: string) => unwrapCommandResult(await ipcCommands.getAppSetting(key));
  const provider = normalizeVisionProvider(await read("vision_provider"));
  const cloud = isCloudVisionProvider(provider) ? provider : null;
  return visionProviderStatus({
    provider,
    ollamaRunning:
      provider === "ollama" && (await getOllamaStatus(parseOllamaBaseUrl(await read("ollama_base_url")))).running,
    ollamaModel: provider === "ollama" ? await read("ollama_model") : null,
    customBaseUrl: provider === "custom" ? await read("custom_base_url") : null,
    customModel: provider === "custom" ? await read("custom_model") : null,
    hasKey: cloud !== null && (await ipcCommands.hasApiKey(cloud).then(unwrapCommandResult).catch(() => false)),
    cloudModel: cloud !== null ? await read(`${cloud}_model`) : null,
  });
}

export function useVisionProviderStatus(): VisionProviderStatus {
  const providerSetting = useAppSetting("vision_provider");
  const provider = normalizeVisionProvider(providerSetting.data);
  const cloud = isCloudVisionProvider(provider) ? provider : null;
  const ollamaBase = useAppSetting("ollama_base_url");
  const ollama = useOllamaStatus(parseOllamaBaseUrl(ollamaBase.data), provider === "ollama" && !ollamaBase.isPending);
  const ollamaModel = useAppSetting("ollama_model").data;
  const customBaseUrl = useAppSetting("custom_base_url");
  const customModel = useAppSetting("custom_model");
  const hasKey = useHasApiKey(cloud ?? "gemini", cloud !== null);
  const cloudModel = useAppSetting(`${cloud ?? "gemini"}_model`).data;
  const status = visionProviderStatus({
    provider,
    ollamaRunning: ollama.data?.running ?? false,
    ollamaModel,
    customBaseUrl: customBaseUrl.data,
    customModel: customModel.data,
    hasKey: hasKey.data ?? false,
    cloudModel,
  });
  // Until the chosen provider and what its status rests on are read, the
  // default provider's "Missing Key" (or a "Disconnected" before the first
  // check) would be a false alarm.
  const checking =
    providerSetting.isPending ||
    (provider === "ollama" && ollama.isPending) ||
    (provider === "custom" && (customBaseUrl.isPending || customModel.isPending)) ||
    (cloud !== null && hasKey.isPending);
  return checking ? { tier: status.tier, connected: false, label: "", checking: true } : status;
}
