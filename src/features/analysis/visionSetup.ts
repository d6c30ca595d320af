import type { VisionProvider } from "./providers";

export type VisionSetupProblemKind =
  | "missingKey"
  | "customNoUrl"
  | "customBadUrl"
  | "customNoModel"
  | "ollamaNoModel"
  | "ollamaTextModel";

export interface VisionSetupProblem {
  kind: VisionSetupProblemKind;
  title: string;
  message: string;
}

export async function checkVisionSetup(_provider: VisionProvider): Promise<VisionSetupProblem | null> {
  return null;
}
