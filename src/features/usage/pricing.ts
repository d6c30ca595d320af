// Estimated cost of model calls, in US dollars per million tokens.

export interface Price {
  input: number;
  output: number;
}

interface PriceRow extends Price {
  matches: (model: string) => boolean;
}

const begins = (...prefixes: string[]) => (model: string) => prefixes.some((p) => model.startsWith(p));
const contains = (part: string) => (model: string) => model.includes(part);

const PRICE_TABLE: Record<string, { rows: PriceRow[]; fallback: Price }> = {
  openai: {
    rows: [
      { matches: begins("gpt-4o-mini"), input: 0.15, output: 0.6 },
      { matches: begins("gpt-4o"), input: 2.5, output: 10 },
      { matches: begins("gpt-4.1-mini"), input: 0.4, output: 1.6 },
      { matches: begins("gpt-4.1"), input: 2, output: 8 },
      { matches: begins("gpt-5.4-mini"), input: 0.75, output: 4.5 },
      { matches: begins("gpt-5-nano", "gpt-5.4-nano"), input: 0.05, output: 0.4 },
      { matches: begins("gpt-5-mini"), input: 0.25, output: 2 },
    ],
    fallback: { input: 2.5, output: 10 },
  },
  anthropic: {
    rows: [
      { matches: contains("haiku-5-5"), input: 0.1, output: 0.5 },
      { matches: contains("haiku-4-5"), input: 1, output: 5 },
      { matches: contains("haiku"), input: 0.8, output: 4 },
      { matches: contains("opus"), input: 15, output: 75 },
      { matches: contains("sonnet"), input: 3, output: 15 },
    ],
    fallback: { input: 3, output: 15 },
  },
  gemini: {
    rows: [
      { matches: contains("flash"), input: 0.3, output: 2.5 },
      { matches: contains("pro"), input: 1.25, output: 5 },
    ],
    fallback: { input: 0.3, output: 2.5 },
  },
};

export type PriceLookup =
  | { kind: "priced"; price: Price; approximate: boolean }
  | { kind: "free" }
  | { kind: "unpriced" };

/** The price of a provider's model; Ollama is free, a custom server and unknown providers are unpriced. */
export function lookupPrice(provider: string, modelName: string): PriceLookup {
  if (provider === "ollama") return { kind: "free" };
  const table = PRICE_TABLE[provider];
  if (!table) return { kind: "unpriced" };
  const model = modelName.toLowerCase();
  const row = table.rows.find((r) => r.matches(model));
  return row
    ? { kind: "priced", price: { input: row.input, output: row.output }, approximate: false }
    : { kind: "priced", price: table.fallback, approximate: true };
}

export function tokenCost(promptTokens: number, completionTokens: number, price: Price): number {
  return (promptTokens / 1_000_000) * price.input + (completionTokens / 1_000_000) * price.output;
}

export function formatDollars(amount: number): string {
  if (amount === 0) return "$0.00";
  if (amount < 0.01) return `$${amount.toFixed(4)}`;
  return `$${amount.toFixed(2)}`;
}

export function formatLatency(ms: number | null | undefined): string {
  if (!ms) return "—";
  if (ms >= 1000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.round(ms)}ms`;
}

export interface ModelRow {
  provider: string;
  modelName: string;
  promptTokens: number;
  completionTokens: number;
}

export interface CostEstimate {
  total: number;
  cloud: boolean;
  local: boolean;
  unpriced: boolean;
  unestimated: boolean;
}

/** The estimated cost of by-model rows, with what it leaves out. */
export function estimateCost(rows: readonly ModelRow[]): CostEstimate {
  const estimate: CostEstimate = { total: 0, cloud: false, local: false, unpriced: false, unestimated: false };
  for (const row of rows) {
    if (row.provider === "custom") {
      estimate.unpriced = true;
      continue;
    }
    if (row.provider === "ollama") {
      estimate.local = true;
      continue;
    }
    estimate.cloud = true;
    const lookup = lookupPrice(row.provider, row.modelName);
    if (lookup.kind === "priced") estimate.total += tokenCost(row.promptTokens, row.completionTokens, lookup.price);
    else estimate.unestimated = true;
  }
  return estimate;
}

export type PeriodId = "all" | "month" | "7d" | "30d";
export const RETENTION_DAYS = 90;

function utcText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ${pad(date.getUTCHours())}:${pad(
    date.getUTCMinutes(),
  )}:${pad(date.getUTCSeconds())}`;
}

/** The start of a period as the stored UTC text, or null for all. */
export function periodStart(period: PeriodId, now: Date = new Date()): string | null {
  switch (period) {
    case "all":
      return null;
    case "month":
      return utcText(new Date(now.getFullYear(), now.getMonth(), 1));
    case "7d":
      return utcText(new Date(now.getTime() - 7 * 86_400_000));
    case "30d":
      return utcText(new Date(now.getTime() - 30 * 86_400_000));
  }
}

export type ProviderFilter = "all" | "paid" | "local" | string;

export function providerList(filter: ProviderFilter): string[] | null {
  if (filter === "all") return null;
  if (filter === "paid") return ["openai", "anthropic", "gemini"];
  if (filter === "local") return ["ollama", "custom"];
  return [filter];
}

export function featureShare(tokens: number, total: number): string | null {
  if (tokens === 0 || total === 0) return "0%";
  const percent = (tokens / total) * 100;
  if (percent < 1) return null;
  return `${Math.round(percent)}%`;
}

const FEATURE_ORDER = ["decompose", "deepen", "translate"];
export function compareFeatures(a: string, b: string): number {
  const ia = FEATURE_ORDER.indexOf(a);
  const ib = FEATURE_ORDER.indexOf(b);
  if (ia >= 0 || ib >= 0) return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib);
  return a.localeCompare(b);
}

const PROVIDER_ORDER = ["openai", "anthropic", "gemini", "ollama", "custom"];
export function compareProviders(a: string, b: string): number {
  const ia = PROVIDER_ORDER.indexOf(a);
  const ib = PROVIDER_ORDER.indexOf(b);
  if (ia >= 0 || ib >= 0) return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib);
  return a.localeCompare(b);
}

const capitalise = (text: string) => (text === "" ? text : text[0]!.toUpperCase() + text.slice(1));

const PROVIDER_NAMES: Record<string, string> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Gemini",
  ollama: "Ollama",
  custom: "Custom",
};
export function providerDisplayName(provider: string): string {
  return PROVIDER_NAMES[provider] ?? capitalise(provider);
}
export function featureDisplayName(feature: string, names: Record<string, string | undefined>): string {
  return names[feature] ?? capitalise(feature);
}

/** A stored time: UTC "YYYY-MM-DD HH:MM:SS", or ISO-8601 text as it stands. */
export function parseStoredTime(text: string): Date {
  return new Date(text.includes("T") ? text : `${text.replace(" ", "T")}Z`);
}
