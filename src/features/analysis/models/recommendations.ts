// Which cloud models the "Auto" choice tries, and in which order: the maker's
// recommendation file (or the list built in), the models the provider says
// this key can use, and the newest models it detected there.

import type { CloudVisionProvider } from "../providers";

const MODEL_ID_PATTERN = /^[a-z0-9][a-z0-9._:-]{0,99}$/i;
/** Gemini generations before 3 no longer take these requests well. */
const LEGACY_GEMINI_PATTERN = /^gemini-[0-2](?:\.\d+)*-/i;

export function isValidModelId(value: unknown): value is string {
  return typeof value === "string" && MODEL_ID_PATTERN.test(value);
}

/** The valid ids of a list, in order; anything that is not a list gives none. */
export function validModelIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isValidModelId) : [];
}

function unique(ids: readonly string[]): string[] {
  return [...new Set(ids)];
}

export interface ProviderRecommendation {
  candidates: string[];
  exclude: string[];
  preferNewest: boolean;
}

export interface RecommendationFile {
  version: 1;
  updatedAt: string;
  /** Always all three providers: entries a file leaves out come from the built-in list. */
  providers: Record<CloudVisionProvider, ProviderRecommendation>;
}

export const BUILT_IN_RECOMMENDATION: RecommendationFile = {
  version: 1,
  updatedAt: "2026-10-24",
  providers: {
    gemini: {
      candidates: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
      exclude: ["gemini-3.7-flash"],
      preferNewest: false,
    },
    openai: { candidates: ["gpt-6-luna", "gpt-5.4-mini"], exclude: [], preferNewest: false },
    anthropic: {
      candidates: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"],
      exclude: [],
      preferNewest: false,
    },
  },
};

const CLOUD: readonly CloudVisionProvider[] = ["gemini", "openai", "anthropic"];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseProviderEntry(value: unknown): ProviderRecommendation | null {
  if (!isObject(value)) return null;
  const candidates = validModelIds(value.candidates);
  if (candidates.length === 0) return null;
  return { candidates, exclude: validModelIds(value.exclude), preferNewest: value.preferNewest === true };
}

/**
 * Reads a recommendation file; null when it is not one. Each provider entry
 * without a valid candidate falls back to the built-in entry.
 */
export function parseRecommendationFile(value: unknown): RecommendationFile | null {
  if (!isObject(value) || value.version !== 1) return null;
  const providers = isObject(value.providers) ? value.providers : {};
  const merged = {} as Record<CloudVisionProvider, ProviderRecommendation>;
  for (const provider of CLOUD) {
    merged[provider] = parseProviderEntry(providers[provider]) ?? BUILT_IN_RECOMMENDATION.providers[provider];
  }
  return {
    version: 1,
    updatedAt: typeof value.updatedAt === "string" ? value.updatedAt : "",
    providers: merged,
  };
}

export interface ModelCatalog {
  /** Ids the provider lets this key use. */
  available: string[];
  /** The provider's newest suitable models, best first. */
  detected: string[];
}

export interface CachedRecommendation {
  fetchedAt: string;
  data: RecommendationFile;
}

export interface CachedCatalog extends ModelCatalog {
  fetchedAt: string;
}

function parseJson(text: string | null | undefined): unknown {
  if (text == null || text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function readableTime(value: unknown): value is string {
  return typeof value === "string" && !Number.isNaN(Date.parse(value));
}

/** The stored `model_recommendations` text; unreadable text counts as absent. */
export function parseRecommendationCache(text: string | null | undefined): CachedRecommendation | null {
  const value = parseJson(text);
  if (!isObject(value) || !readableTime(value.fetchedAt)) return null;
  const data = parseRecommendationFile(value.data);
  return data === null ? null : { fetchedAt: value.fetchedAt, data };
}

/** A stored catalogue text; unreadable text counts as absent. */
export function parseCatalogCache(text: string | null | undefined): CachedCatalog | null {
  const value = parseJson(text);
  if (!isObject(value) || !readableTime(value.fetchedAt)) return null;
  return {
    fetchedAt: value.fetchedAt,
    available: unique(validModelIds(value.available)),
    detected: unique(validModelIds(value.detected)),
  };
}

/**
 * The ordered ids the automatic choice tries, from the recommendation in force
 * (or the built-in one) and the provider's catalogue, when there is one.
 */
export function computeAutoModelChain(
  provider: CloudVisionProvider,
  recommendation: RecommendationFile | null,
  catalog: ModelCatalog | null,
): string[] {
  const builtIn = BUILT_IN_RECOMMENDATION.providers[provider];
  const entry = recommendation?.providers[provider] ?? builtIn;
  const detected = catalog?.detected ?? [];
  const ordered = entry.preferNewest
    ? [...detected, ...entry.candidates, ...builtIn.candidates]
    : [...entry.candidates, ...detected, ...builtIn.candidates];
  const excluded = new Set(entry.exclude);
  const chain = unique(ordered).filter((id) => !excluded.has(id) && !LEGACY_GEMINI_PATTERN.test(id));
  const available = new Set(catalog?.available ?? []);
  if (available.size === 0) return chain;
  const usable = chain.filter((id) => available.has(id));
  return usable.length > 0 ? usable : chain;
}
