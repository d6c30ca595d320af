// Start-up work the first view does not need (remaking missing thumbnails,
// unlocking the key store, refreshing model lists, loading the semantic
// search model, telling the back end no sync runs) waits until the vault has
// drawn its first cards and its tag cloud on screen. Until then it would
// take the browser's few connections, the back end's read threads and the
// main loop (a write holds back every read sent after it) from those answers.
//
// The app's entry holds the work back; without it (tests, other hosts) the
// work runs at once. It never waits longer than a few seconds, so a vault that
// is not shown (or cannot answer) delays nothing for good.

const DEFAULT_LONGEST_WAIT_MS = 4000;

export type VaultPart = "cards" | "tags";

let held = false;
let shown = new Set<VaultPart>();
let waiting = new Set<() => void>();
let fallback: ReturnType<typeof setTimeout> | null = null;

function release(): void {
  if (!held) return;
  held = false;
  if (fallback !== null) clearTimeout(fallback);
  fallback = null;
  const tasks = [...waiting];
  waiting = new Set();
  for (const task of tasks) {
    try {
      task();
    } catch (error) {
      console.error("a start-up task failed", error);
    }
  }
}

/** Holds the work back until the vault's cards and tags are shown, or `longestWaitMs` has passed. */
export function holdStartupWorkUntilVaultOpens(longestWaitMs = DEFAULT_LONGEST_WAIT_MS): void {
  if (held) return;
  held = true;
  shown = new Set();
  fallback = setTimeout(release, longestWaitMs);
}

// Runs `task` once the frame being prepared has been drawn: the parts are
// marked shown while React commits them, and work started in that same task
// would hold back the paint it was waiting for.
function afterNextPaint(task: () => void): void {
  const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
  if (visible && typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(task, 0));
  else setTimeout(task, 0);
}

// Both parts on screen for the first time since the page loaded, as a
// performance mark that start-up measurements can watch for.
const drawn = new Set<VaultPart>();
function markVaultDrawn(part: VaultPart): void {
  if (drawn.size === 2 || drawn.has(part)) return;
  drawn.add(part);
  if (drawn.size === 2 && typeof performance !== "undefined" && typeof performance.mark === "function") {
    afterNextPaint(() => performance.mark("corvana:vault-drawn"));
  }
}

/** A part of the vault is on screen; once both are drawn, the work held back runs. */
export function vaultPartShown(part: VaultPart): void {
  markVaultDrawn(part);
  if (!held || (shown.has("cards") && shown.has("tags"))) return;
  shown.add(part);
  if (shown.has("cards") && shown.has("tags")) afterNextPaint(release);
}

/**
 * Runs `task` once the vault has opened (at once when nothing holds it back).
 * The returned function drops it if it has not run yet.
 */
export function afterVaultOpens(task: () => void): () => void {
  if (!held) {
    task();
    return () => undefined;
  }
  const entry = () => task();
  waiting.add(entry);
  return () => {
    waiting.delete(entry);
  };
}

export function resetVaultOpeningForTests(): void {
  held = false;
  shown = new Set();
  waiting = new Set();
  if (fallback !== null) clearTimeout(fallback);
  fallback = null;
}
