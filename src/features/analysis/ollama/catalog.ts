export interface OllamaCatalogModel {
  name: string;
  label: string;
  descriptionKey: string;
  description: string;
  sizeGb: number;
  recommendedRamGb: number;
  recommendedVramGb: number | null;
  minOllamaVersion: string | null;
  featured: boolean;
  latestVariant: boolean;
  family: string;
  memoryGuide: string;
  strengths: string;
  libraryUrl: string;
  modelUrl: string;
}
export const ollamaVisionModels: readonly OllamaCatalogModel[] = [];
