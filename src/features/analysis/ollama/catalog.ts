// The local vision models this application has verified on Ollama, and the
// rules that map a configured model name onto what is installed.

/** A model the local server has installed, as its list answers. */
export interface OllamaInstalledModel {
  name: string;
  sizeBytes: number;
  digest: string;
  modifiedAt: string;
  family?: string;
  families?: string[];
}

export interface OllamaCatalogModel {
  name: string;
  label: string;
  /** Key of the translated description in the dictionary's model-card descriptions. */
  descriptionKey: "moondream" | "qwen3b" | "minicpm" | "qwen7b" | "llama";
  /** English description, the same text as the English dictionary's. */
  description: string;
  sizeGb: number;
  recommendedRamGb: number;
  recommendedVramGb: number | null;
  minOllamaVersion: string | null;
  featured: boolean;
  /** The entry a bare or ":latest" name of its base stands for. */
  latestVariant: boolean;
  family: string;
  memoryGuide: string;
  strengths: readonly [string, string];
  libraryUrl: string;
  modelUrl: string;
}

export const ollamaVisionModels: readonly OllamaCatalogModel[] = [
  {
    name: "moondream:latest",
    label: "Moondream",
    descriptionKey: "moondream",
    description: "Fastest & lightest · Good for low-spec hardware",
    sizeGb: 2,
    recommendedRamGb: 8,
    recommendedVramGb: null,
    minOllamaVersion: null,
    featured: false,
    latestVariant: true,
    family: "Moondream",
    memoryGuide: "8GB RAM",
    strengths: ["Speed", "Low memory"],
    libraryUrl: "https://ollama.com/library/moondream",
    modelUrl: "https://huggingface.co/vikhyatk/moondream2",
  },
  {
    name: "qwen2.5vl:3b",
    label: "Qwen2.5-VL 3B",
    descriptionKey: "qwen3b",
    description: "Fast and light tag extraction for laptops",
    sizeGb: 3.2,
    recommendedRamGb: 8,
    recommendedVramGb: null,
    minOllamaVersion: "0.7.0",
    featured: true,
    latestVariant: false,
    family: "Qwen2.5-VL",
    memoryGuide: "8GB RAM / VRAM — basic laptop",
    strengths: ["Speed", "Tag extraction"],
    libraryUrl: "https://ollama.com/library/qwen2.5vl",
    modelUrl: "https://huggingface.co/Qwen/Qwen2.5-VL-3B-Instruct",
  },
  {
    name: "minicpm-v:latest",
    label: "MiniCPM-V 2.6 (8B)",
    descriptionKey: "minicpm",
    description: "Fast for its size with high vision accuracy",
    sizeGb: 5.5,
    recommendedRamGb: 12,
    recommendedVramGb: 8,
    minOllamaVersion: "0.3.10",
    featured: true,
    latestVariant: true,
    family: "MiniCPM-V",
    memoryGuide: "8–12GB RAM / VRAM",
    strengths: ["Accuracy", "Efficiency"],
    libraryUrl: "https://ollama.com/library/minicpm-v",
    modelUrl: "https://huggingface.co/openbmb/MiniCPM-V-2_6",
  },
  {
    name: "qwen2.5vl:7b",
    label: "Qwen2.5-VL 7B",
    descriptionKey: "qwen7b",
    description: "Balanced quality & speed · Top-tier OCR and detail",
    sizeGb: 6,
    recommendedRamGb: 16,
    recommendedVramGb: 8,
    minOllamaVersion: "0.7.0",
    featured: true,
    latestVariant: true,
    family: "Qwen2.5-VL",
    memoryGuide: "12–16GB RAM / VRAM",
    strengths: ["OCR", "Detail"],
    libraryUrl: "https://ollama.com/library/qwen2.5vl",
    modelUrl: "https://huggingface.co/Qwen/Qwen2.5-VL-7B-Instruct",
  },
  {
    name: "llama3.2-vision:11b",
    label: "Llama 3.2 Vision 11B",
    descriptionKey: "llama",
    description: "Highest reasoning & rich detail · Meta multimodal",
    sizeGb: 7.9,
    recommendedRamGb: 24,
    recommendedVramGb: null,
    minOllamaVersion: "0.4.0",
    featured: false,
    latestVariant: true,
    family: "Llama 3.2 Vision (mllama)",
    memoryGuide: "16GB+ RAM / VRAM",
    strengths: ["Reasoning", "Rich detail"],
    libraryUrl: "https://ollama.com/library/llama3.2-vision",
    modelUrl: "https://huggingface.co/meta-llama/Llama-3.2-11B-Vision-Instruct",
  },
];

/** The verified families, in display order. */
export const OLLAMA_VISION_FAMILIES = [
  "Llama 3.2 Vision (mllama)",
  "Qwen2.5-VL",
  "MiniCPM-V",
  "Moondream",
] as const;

export interface ModelNameParts {
  base: string;
  /** Lower-cased tag; "latest" when the name has none. */
  tag: string;
  /** Whether the name carried a tag of its own. */
  hasTag: boolean;
}

/** Splits "library/name:tag" at the last ":" that follows the last "/". */
export function splitModelName(name: string): ModelNameParts {
  const trimmed = name.trim();
  const colon = trimmed.lastIndexOf(":");
  if (colon > trimmed.lastIndexOf("/")) {
    const tag = trimmed.slice(colon + 1);
    return { base: trimmed.slice(0, colon), tag: tag === "" ? "latest" : tag.toLowerCase(), hasTag: tag !== "" };
  }
  return { base: trimmed, tag: "latest", hasTag: false };
}

/** The form names are compared in: lower case, without a trailing ":latest". */
export function shortModelName(name: string): string {
  return shortForm(name);
}

// Names compare without case: Ollama treats "Qwen2.5VL:7B" and "qwen2.5vl:7b" alike.
function shortForm(name: string): string {
  const lower = name.trim().toLowerCase();
  return lower.endsWith(":latest") ? lower.slice(0, -":latest".length) : lower;
}

const sameBase = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Whether an installed model name is the given catalogue entry. */
export function matchesCatalogModel(entry: OllamaCatalogModel, installedName: string): boolean {
  if (shortForm(entry.name) === shortForm(installedName)) return true;
  if (!entry.latestVariant) return false;
  const installed = splitModelName(installedName);
  return sameBase(installed.base, splitModelName(entry.name).base) && installed.tag === "latest";
}

/** The catalogue entry a model name stands for, if any. */
export function findCatalogModel(name: string): OllamaCatalogModel | undefined {
  const exact = ollamaVisionModels.find((entry) => shortForm(entry.name) === shortForm(name));
  if (exact) return exact;
  const parts = splitModelName(name);
  if (parts.tag !== "latest") return undefined;
  const ofBase = ollamaVisionModels.filter((entry) => sameBase(splitModelName(entry.name).base, parts.base));
  return ofBase.find((entry) => entry.latestVariant) ?? (ofBase.length === 1 ? ofBase[0] : undefined);
}

export type OllamaModelMatch = "exact" | "latest-alias" | "base" | "none";

/** What the catalogue knows about other names of the same model. */
export interface OllamaNameHints {
  /** The tag of the base's latest variant, when that tag is not "latest" itself. */
  latestVariantTag?: string;
  /** The catalogue's tags of the same base, last entry first. */
  preferredTags: string[];
}

export function catalogueHintsFor(name: string): OllamaNameHints {
  const base = splitModelName(name).base;
  const ofBase = ollamaVisionModels.filter((entry) => sameBase(splitModelName(entry.name).base, base));
  const latest = ofBase.find((entry) => entry.latestVariant);
  const latestTag = latest ? splitModelName(latest.name).tag : undefined;
  const hints: OllamaNameHints = {
    preferredTags: [...ofBase].reverse().map((entry) => splitModelName(entry.name).tag),
  };
  if (latestTag !== undefined && latestTag !== "latest") hints.latestVariantTag = latestTag;
  return hints;
}

/** The installed model to use for a configured name. */
export function resolveOllamaModel(
  storedName: string,
  installed: readonly OllamaInstalledModel[],
  hints: OllamaNameHints = catalogueHintsFor(storedName),
): { name: string; match: OllamaModelMatch } {
  const wanted = splitModelName(storedName);
  if (wanted.base === "") return { name: storedName, match: "none" };
  const candidates = installed.filter((model) => sameBase(splitModelName(model.name).base, wanted.base));
  const withTag = (tag: string) => candidates.find((model) => splitModelName(model.name).tag === tag.toLowerCase());

  const exact = withTag(wanted.tag);
  if (exact) return { name: exact.name, match: "exact" };

  const latestVariantTag = hints.latestVariantTag?.toLowerCase();
  if (latestVariantTag !== undefined && latestVariantTag !== "latest") {
    if (wanted.tag === "latest") {
      const alias = withTag(latestVariantTag);
      if (alias) return { name: alias.name, match: "latest-alias" };
    } else if (wanted.tag === latestVariantTag) {
      const alias = withTag("latest");
      if (alias) return { name: alias.name, match: "latest-alias" };
    }
  }

  if (wanted.tag === "latest" && candidates.length > 0) {
    for (const tag of hints.preferredTags) {
      const preferred = withTag(tag);
      if (preferred) return { name: preferred.name, match: "base" };
    }
    const smallest = [...candidates].sort((a, b) => {
      const sizeA = a.sizeBytes > 0 ? a.sizeBytes : Number.POSITIVE_INFINITY;
      const sizeB = b.sizeBytes > 0 ? b.sizeBytes : Number.POSITIVE_INFINITY;
      if (sizeA !== sizeB) return sizeA < sizeB ? -1 : 1;
      return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
    })[0]!;
    return { name: smallest.name, match: "base" };
  }
  return { name: storedName, match: "none" };
}

/** Whether a model of that size fits on the free disk space, keeping 1.5 GB spare. */
export function fitsOnDisk(sizeGb: number, freeGb: number): boolean {
  return freeGb >= sizeGb + 1.5;
}

export interface MachineFigures {
  totalRamGb?: number | null;
  gpuVramGb?: number | null;
  availableDiskGb?: number | null;
}

/** The largest catalogue model the machine can run and store; Moondream when none fits. */
export function recommendOllamaModel(figures: MachineFigures): string {
  const ram = figures.totalRamGb ?? 0;
  const vram = figures.gpuVramGb ?? 0;
  const disk = figures.availableDiskGb ?? 0;
  for (let i = ollamaVisionModels.length - 1; i >= 0; i -= 1) {
    const entry = ollamaVisionModels[i]!;
    const memoryFits =
      ram >= entry.recommendedRamGb || (entry.recommendedVramGb !== null && vram >= entry.recommendedVramGb);
    if (memoryFits && fitsOnDisk(entry.sizeGb, disk)) return entry.name;
  }
  return ollamaVisionModels[0]!.name;
}

/** The name the settings pages use for the recommendation by the machine's figures. */
export const recommendLocalVisionModel = recommendOllamaModel;

/** The catalogue entry a configured name stands for, if any. */
export const catalogueEntryFor = findCatalogModel;

/** Whether a model name looks like a model that reads images. */
export function isVisionModelName(name: string): boolean {
  const lower = name.trim().toLowerCase();
  return (
    lower.includes("vision") ||
    lower.includes("vl") ||
    lower.startsWith("moondream") ||
    lower.startsWith("llava") ||
    lower.startsWith("minicpm")
  );
}
