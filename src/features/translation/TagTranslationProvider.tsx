import { createContext, useContext, type ReactNode } from "react";

export type BackgroundTranslationStatus =
  | "idle"
  | "paused_by_user"
  | "paused_by_vision"
  | "running"
  | "waiting_retry"
  | "completed";

export interface BackgroundTranslationState {
  status: BackgroundTranslationStatus;
  completedCount: number;
  pendingCount: number;
  failedCount: number;
  progressPercent: number;
  currentBatch: string[];
  lastBatch: { seq: number; sample: { tagKey: string; translated: string }[] } | null;
}

export interface BackgroundTranslationValue {
  state: BackgroundTranslationState;
  pause: () => void;
  resume: () => void;
  refresh: () => void;
  retryFailed: () => void;
}

export interface TagTranslationsValue {
  /** Trimmed lower-case English tag → its translation in the tag-translation language. */
  translations: ReadonlyMap<string, string>;
  reconcileTranslations: (tags: readonly string[]) => void;
  saveManualTranslation: (tagKey: string, text: string) => Promise<void>;
  resetTranslation: (tagKey: string) => Promise<void>;
  revertManualTranslation: (
    tagKey: string,
  ) => Promise<{ translatedText: string; source: string } | null>;
}

export const INITIAL_BACKGROUND_STATE: BackgroundTranslationState = {
  status: "idle",
  completedCount: 0,
  pendingCount: 0,
  failedCount: 0,
  progressPercent: 0,
  currentBatch: [],
  lastBatch: null,
};

const TranslationsContext = createContext<TagTranslationsValue | null>(null);
const BackgroundContext = createContext<BackgroundTranslationValue | null>(null);

export function TagTranslationProvider({ children }: { children: ReactNode }) {
  const translations: TagTranslationsValue = {
    translations: new Map(),
    reconcileTranslations: () => {},
    saveManualTranslation: async () => {},
    resetTranslation: async () => {},
    revertManualTranslation: async () => null,
  };
  const background: BackgroundTranslationValue = {
    state: INITIAL_BACKGROUND_STATE,
    pause: () => {},
    resume: () => {},
    refresh: () => {},
    retryFailed: () => {},
  };
  return (
    <TranslationsContext.Provider value={translations}>
      <BackgroundContext.Provider value={background}>{children}</BackgroundContext.Provider>
    </TranslationsContext.Provider>
  );
}

export function useTagTranslations(): TagTranslationsValue {
  const value = useContext(TranslationsContext);
  if (value === null) {
    throw new Error("useTagTranslations() must be used within a TagTranslationProvider");
  }
  return value;
}

export function useBackgroundTranslation(): BackgroundTranslationValue {
  const value = useContext(BackgroundContext);
  if (value === null) {
    throw new Error("useBackgroundTranslation() must be used within a TagTranslationProvider");
  }
  return value;
}
