// What the background-translation status box shows for a queue state.
import type { BackgroundTranslationState } from "../../translation";

export type BackgroundStatusKind =
  | "hidden"
  | "running"
  | "paused_by_user"
  | "paused_by_vision"
  | "waiting_for_model"
  | "waiting_retry"
  | "completed";

export interface BackgroundStatusView {
  kind: BackgroundStatusKind;
  done: number;
  total: number;
  percent: number;
  failed: number;
}

export function backgroundStatusView(
  state: Pick<BackgroundTranslationState, "status" | "completedCount" | "pendingCount" | "failedCount" | "progressPercent">,
  toggleOn: boolean,
): BackgroundStatusView {
  const done = state.completedCount;
  const total = state.completedCount + state.pendingCount;
  const failed = state.failedCount;
  if (!toggleOn) return { kind: "hidden", done, total, percent: state.progressPercent, failed };
  // An idle queue is one that cannot reach (or has no) model yet.
  const kind: BackgroundStatusKind = state.status === "idle" ? "waiting_for_model" : state.status;
  return { kind, done, total, percent: kind === "completed" ? 100 : state.progressPercent, failed };
}

/** The first three keys of a batch, then ", …" when there are more. */
export function batchPreview(keys: readonly string[]): string {
  const head = keys.slice(0, 3).join(", ");
  return keys.length > 3 ? `${head}, …` : head;
}
