// Keeps the recommendation file and the providers' model lists fresh in the
// settings table, and turns them into the models a cloud call tries.
// Refreshes run in the background and never surface errors: a failure falls
// back to what is cached (or built in) and is not retried for an hour.

import { ipcCommands } from "../../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../../ipc/commandResult";
import { modelCatalogSettingKey, parseReasoningLevel, readApiKey, reasoningSettingKey } from "../../preferences";
import { CLOUD_VISION_PROVIDERS, type CloudVisionProvider } from "../providers";
import { fetchModelCatalog, type FetchFunction } from "./catalogs";
import { cloudApiHost as buildCloudApiHost, recommendationsUrl } from "./endpoints";
import {
  BUILT_IN_RECOMMENDATION,
  computeAutoModelChain,
  parseCatalogCache,
  parseRecommendationCache,
  parseRecommendationFile,
  type CachedCatalog,
  type CachedRecommendation,
  type RecommendationFile,
} from "./recommendations";

export const MODEL_RECOMMENDATIONS_KEY = "model_recommendations";

const FRESH_FOR_MS = 24 * 60 * 60 * 1000;
const RETRY_AFTER_FAILURE_MS = 60 * 60 * 1000;

export type ThinkingLevel = "low" | "default";

/** What a cloud call needs, resolved before anything is sent. */
export interface ResolvedCloudCall {
  apiKey: string;
  /** Models to try in order; the first is the preferred one. */
  modelIds: string[];
  thinking: ThinkingLevel;
  /** The provider's API host in force (scheme and host); pass it on to `cloudModelFactory`. */
  apiHost: string;
}

/** What the service reads and writes; the app's own IPC commands unless given. */
export interface ModelDataDeps {
  readSetting: (key: string) => Promise<string | null>;
  writeSetting: (key: string, value: string) => Promise<void>;
  getApiKey: (provider: string) => Promise<string | null>;
  fetch: FetchFunction;
  now: () => number;
}

export const ipcModelDataDeps: ModelDataDeps = {
  readSetting: async (key) => unwrapCommandResult(await ipcCommands.getAppSetting(key)),
  writeSetting: async (key, value) => {
    unwrapCommandResult(await ipcCommands.setAppSetting(key, value));
  },
  getApiKey: readApiKey,
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
};

export interface ModelDataService {
  refreshModelData(provider?: CloudVisionProvider, force?: boolean): Promise<void>;
  autoModelChain(provider: CloudVisionProvider): Promise<string[]>;
  resolveCloudModels(provider: CloudVisionProvider): Promise<ResolvedCloudCall>;
  cloudApiHost(provider: CloudVisionProvider): Promise<string>;
}

export function createModelDataService(deps: ModelDataDeps = ipcModelDataDeps): ModelDataService {
  let recommendationRefresh: Promise<RecommendationFile> | null = null;
  let recommendationFailedAt: number | null = null;
  const catalogRefreshes = new Map<CloudVisionProvider, Promise<void>>();
  const catalogFailedAt = new Map<CloudVisionProvider, number>();

  const youngerThan = (iso: string, ms: number) => deps.now() - Date.parse(iso) < ms;
  const failedRecently = (at: number | null | undefined) => at != null && deps.now() - at < RETRY_AFTER_FAILURE_MS;

  async function readRecommendationCache(): Promise<CachedRecommendation | null> {
    return parseRecommendationCache(await deps.readSetting(MODEL_RECOMMENDATIONS_KEY));
  }

  async function readCatalogCache(provider: CloudVisionProvider): Promise<CachedCatalog | null> {
    return parseCatalogCache(await deps.readSetting(modelCatalogSettingKey(provider)));
  }

  async function cloudApiHost(provider: CloudVisionProvider): Promise<string> {
    return buildCloudApiHost(provider);
  }

  async function loadRecommendation(): Promise<RecommendationFile> {
    const cached = await readRecommendationCache().catch(() => null);
    if (cached && youngerThan(cached.fetchedAt, FRESH_FOR_MS)) return cached.data;
    const fallback = cached?.data ?? BUILT_IN_RECOMMENDATION;
    if (failedRecently(recommendationFailedAt)) return fallback;
    try {
      const url = recommendationsUrl();
      const response = await deps.fetch(url, { method: "GET", cache: "no-store" });
      if (!response.ok) {
        await response.body?.cancel().catch(() => {});
        throw new Error(`model recommendations: HTTP ${response.status}`);
      }
      const data = parseRecommendationFile(await response.json());
      if (data === null) throw new Error("model recommendations: unreadable file");
      recommendationFailedAt = null;
      await deps
        .writeSetting(MODEL_RECOMMENDATIONS_KEY, JSON.stringify({ fetchedAt: new Date(deps.now()).toISOString(), data }))
        .catch(() => {});
      return data;
    } catch {
      recommendationFailedAt = deps.now();
      return fallback;
    }
  }

  /** One fetch of the file at a time; callers that arrive meanwhile share it. */
  function refreshRecommendation(): Promise<RecommendationFile> {
    recommendationRefresh ??= loadRecommendation().finally(() => {
      recommendationRefresh = null;
    });
    return recommendationRefresh;
  }

  async function loadCatalog(provider: CloudVisionProvider, force: boolean): Promise<void> {
    const cached = await readCatalogCache(provider).catch(() => null);
    if (!force) {
      if (cached && youngerThan(cached.fetchedAt, FRESH_FOR_MS)) return;
      if (failedRecently(catalogFailedAt.get(provider))) return;
    }
    try {
      const apiKey = (await deps.getApiKey(provider))?.trim() ?? "";
      if (apiKey === "") return;
      const catalog = await fetchModelCatalog(provider, apiKey, await cloudApiHost(provider), deps.fetch);
      await deps.writeSetting(
        modelCatalogSettingKey(provider),
        JSON.stringify({ fetchedAt: new Date(deps.now()).toISOString(), ...catalog }),
      );
      catalogFailedAt.delete(provider);
    } catch {
      catalogFailedAt.set(provider, deps.now());
    }
  }

  function refreshCatalog(provider: CloudVisionProvider, force: boolean): Promise<void> {
    const running = catalogRefreshes.get(provider);
    // A forced refresh (a key was just saved) must not be answered by an
    // earlier one that may have skipped the list; it runs right after it.
    if (running && !force) return running;
    const next = (running ?? Promise.resolve())
      .then(() => loadCatalog(provider, force))
      .finally(() => {
        if (catalogRefreshes.get(provider) === next) catalogRefreshes.delete(provider);
      });
    catalogRefreshes.set(provider, next);
    return next;
  }

  async function refreshModelData(provider?: CloudVisionProvider, force = false): Promise<void> {
    const providers = provider ? [provider] : CLOUD_VISION_PROVIDERS;
    await Promise.all([
      refreshRecommendation().catch(() => {}),
      ...providers.map((p) => refreshCatalog(p, force).catch(() => {})),
    ]);
  }

  async function autoModelChain(provider: CloudVisionProvider): Promise<string[]> {
    const [recommendation, catalog] = await Promise.all([
      readRecommendationCache().catch(() => null),
      readCatalogCache(provider).catch(() => null),
    ]);
    return computeAutoModelChain(provider, recommendation?.data ?? null, catalog);
  }

  async function resolveCloudModels(provider: CloudVisionProvider): Promise<ResolvedCloudCall> {
    const apiKey = (await deps.getApiKey(provider))?.trim() ?? "";
    if (apiKey === "") throw new Error(`No API key saved for "${provider}". Add one in Settings first.`);
    const modelSetting = (await deps.readSetting(`${provider}_model`))?.trim() ?? "";
    let modelIds: string[];
    if (modelSetting === "" || modelSetting === "auto") {
      const [recommendation, catalog] = await Promise.all([
        readRecommendationCache().catch(() => null),
        readCatalogCache(provider).catch(() => null),
      ]);
      const stale = (cached: { fetchedAt: string } | null) => !cached || !youngerThan(cached.fetchedAt, FRESH_FOR_MS);
      // The call goes ahead with what is cached now; the refresh serves the next one.
      if (stale(recommendation) || stale(catalog)) void refreshModelData(provider);
      modelIds = computeAutoModelChain(provider, recommendation?.data ?? null, catalog);
    } else {
      modelIds = [modelSetting];
    }
    const thinking = parseReasoningLevel(await deps.readSetting(reasoningSettingKey(provider)));
    return { apiKey, modelIds, thinking, apiHost: await cloudApiHost(provider) };
  }

  return { refreshModelData, autoModelChain, resolveCloudModels, cloudApiHost };
}
