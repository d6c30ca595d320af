import { createContext, useContext, type ReactNode } from "react";
import type { VisionProvider } from "./providers";
import type { ConnectionErrorInfo } from "./connectionErrors";

export type DecomposeTaskStatus = "pending" | "processing" | "error";

export interface DecomposeTask {
  status: DecomposeTaskStatus;
  errorMessage?: string;
  connectionError?: ConnectionErrorInfo;
  /** Set for a deepen run, with the category it deepens. */
  kind?: "deepen";
  category?: string;
}

export interface DecomposeUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  durationMs: number;
  provider: string;
  modelName: string;
  /** When the analysis answered, ms since the epoch. */
  at: number;
}

export type DecomposeMode = "replace" | "append";

export interface DecomposeQueueValue {
  tasks: ReadonlyMap<string, DecomposeTask>;
  lastUsage: ReadonlyMap<string, DecomposeUsage>;
  /** True while a local model reported that it cannot read images. */
  unsupportedModel: boolean;
  dismissUnsupportedModel: () => void;
  enqueueDecompose: (
    sourceImageId: string,
    imagePath: string,
    provider: VisionProvider,
    mode?: DecomposeMode,
  ) => Promise<void>;
  enqueueDeepen: (
    sourceImageId: string,
    imagePath: string,
    provider: VisionProvider,
    category: string,
  ) => Promise<void>;
  cancelAnalysis: (sourceImageId: string) => void;
  cancelAllAnalyses: () => void;
}

const DecomposeQueueContext = createContext<DecomposeQueueValue | null>(null);

const EMPTY = new Map();

export function DecomposeQueueProvider({ children }: { children: ReactNode }) {
  const value: DecomposeQueueValue = {
    tasks: EMPTY,
    lastUsage: EMPTY,
    unsupportedModel: false,
    dismissUnsupportedModel: () => {},
    enqueueDecompose: async () => {},
    enqueueDeepen: async () => {},
    cancelAnalysis: () => {},
    cancelAllAnalyses: () => {},
  };
  return <DecomposeQueueContext.Provider value={value}>{children}</DecomposeQueueContext.Provider>;
}

export function useDecomposeQueue(): DecomposeQueueValue {
  const value = useContext(DecomposeQueueContext);
  if (value === null) {
    throw new Error("useDecomposeQueue() must be used within a DecomposeQueueProvider");
  }
  return value;
}
