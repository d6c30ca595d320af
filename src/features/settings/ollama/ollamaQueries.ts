// Cached reads about the local Ollama server and the machine it runs on.
import { useEffect } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";

import { ipcCommands } from "../../../ipc/bindings.generated";
import {
  getOllamaStatus,
  listOllamaModels,
  resolveOllamaModel,
  type OllamaInstalledModel,
  type OllamaModelMatch,
} from "../../analysis";
import { unwrapResult } from "../../preferences";

export const OLLAMA_DOWNLOAD_PAGE = "https://ollama.com/download";
export const OLLAMA_SETUP_GUIDE_URL = "https://corvana.app/docs/ollama";

export const ollamaStatusKey = (baseUrl: string) => ["ollama", "status", baseUrl] as const;
export const ollamaModelsKey = (baseUrl: string) => ["ollama", "local-models", baseUrl] as const;
export const OLLAMA_MODELS_ROOT = ["ollama", "local-models"] as const;
export const SYSTEM_SPECS_KEY = ["system-specs"] as const;
export const AVAILABLE_DISK_KEY = ["available-disk-gb"] as const;

const STATUS_FRESH_MS = 10_000;
const STATUS_POLL_MS = 30_000;
const MODELS_FRESH_MS = 30_000;

/** Whether an Ollama server answers at the address; polled in the foreground. */
export function useOllamaStatus(baseUrl: string) {
  return useQuery({
    queryKey: ollamaStatusKey(baseUrl),
    queryFn: () => getOllamaStatus(baseUrl),
    staleTime: STATUS_FRESH_MS,
    refetchInterval: STATUS_POLL_MS,
    refetchIntervalInBackground: false,
  });
}

function modelsQueryOptions(baseUrl: string) {
  return {
    queryKey: ollamaModelsKey(baseUrl),
    queryFn: () => listOllamaModels(baseUrl),
    staleTime: MODELS_FRESH_MS,
    retry: false,
  } as const;
}

/**
 * The models installed on the server, fetched only where the caller enables
 * it; when the server is known to run, a stale list is fetched again.
 */
export function useOllamaModels(baseUrl: string, enabled: boolean) {
  const client = useQueryClient();
  const query = useQuery({ ...modelsQueryOptions(baseUrl), enabled });
  const running = client.getQueryData<{ running: boolean }>(ollamaStatusKey(baseUrl))?.running === true;
  useEffect(() => {
    if (enabled && running) void client.prefetchQuery(modelsQueryOptions(baseUrl));
  }, [client, baseUrl, enabled, running]);
  return query;
}

/** Fetches the installed list again when it is stale (opening a select). */
export function refetchModelsIfStale(client: QueryClient, baseUrl: string): void {
  void client.prefetchQuery(modelsQueryOptions(baseUrl));
}

/** The machine's figures: slow to collect, so read once per run. */
export function useSystemSpecs() {
  return useQuery({
    queryKey: SYSTEM_SPECS_KEY,
    queryFn: async () => unwrapResult(await ipcCommands.getSystemSpecs()),
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

/** Free disk space in GB, read again whenever a panel showing it mounts. */
export function useAvailableDiskGb() {
  return useQuery({
    queryKey: AVAILABLE_DISK_KEY,
    queryFn: async () => unwrapResult(await ipcCommands.getAvailableDiskGb()),
    refetchOnMount: "always",
  });
}

export interface EffectiveOllamaModel {
  name: string | null;
  match: OllamaModelMatch;
}

/** The installed model that a stored model name stands for. */
export function effectiveOllamaModel(
  stored: string | null | undefined,
  installed: readonly OllamaInstalledModel[] | undefined,
): EffectiveOllamaModel {
  const name = stored?.trim() ?? "";
  if (name === "") return { name: null, match: "none" };
  if (installed === undefined) return { name, match: "none" };
  return resolveOllamaModel(name, installed);
}
