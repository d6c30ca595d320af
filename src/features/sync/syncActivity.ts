export type SyncPhase = "idle" | "preparing" | "uploading" | "clearing" | "downloading";

export interface SyncActivitySnapshot {
  phase: SyncPhase;
  stage: string | null;
  progress: { doneFiles: number; totalFiles: number } | null;
  pull: { doneItems: number; totalItems: number } | null;
}

export const IDLE_SYNC_ACTIVITY: SyncActivitySnapshot = { phase: "idle", stage: null, progress: null, pull: null };

export const syncActivity = {
  get(_provider: string): SyncActivitySnapshot {
    return IDLE_SYNC_ACTIVITY;
  },
  subscribe(_provider: string, _listener: () => void): () => void {
    return () => {};
  },
};
