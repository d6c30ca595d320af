// How fast uploads go, learnt from measured uploads: a fixed cost per file
// and a cost per byte, for the pre-flight's time estimate.

/** One measured upload. */
export interface UploadSample {
  bytes: number;
  seconds: number;
}

export interface SyncThroughput {
  bytesPerSecond: number;
  secondsPerFile: number;
  measured: boolean;
}

export const DEFAULT_THROUGHPUT: SyncThroughput = Object.freeze({
  bytesPerSecond: 1_500_000,
  secondsPerFile: 0.5,
  measured: false,
});

const SMALL_FILE_BYTES = 262_144;
const MIN_SECONDS_PER_FILE = 0.02;

export function estimateThroughput(
  samples: readonly UploadSample[],
  concurrency: number,
  previous: SyncThroughput = DEFAULT_THROUGHPUT,
): SyncThroughput | null {
  const kept = samples.filter(
    (sample) => Number.isFinite(sample.bytes) && Number.isFinite(sample.seconds) && sample.bytes >= 0 && sample.seconds > 0,
  );
  const n = kept.length;
  if (n < 3) return null;
  const c = Math.max(1, Math.min(Math.floor(concurrency), n));
  const mb = kept.reduce((sum, s) => sum + s.bytes, 0) / n;
  const ms = kept.reduce((sum, s) => sum + s.seconds, 0) / n;
  const vb = kept.reduce((sum, s) => sum + (s.bytes - mb) ** 2, 0) / n;
  const cv = mb === 0 ? 0 : Math.sqrt(vb) / mb;

  let fit: { d: number; g: number } | null = null;
  if (n >= 5 && cv >= 0.25) {
    const cov = kept.reduce((sum, s) => sum + (s.bytes - mb) * (s.seconds - ms), 0) / n;
    const g = cov / vb;
    const d = ms - g * mb;
    if (g > 0 && d >= MIN_SECONDS_PER_FILE) fit = { d, g };
  }
  let d: number;
  let g: number;
  if (fit) {
    ({ d, g } = fit);
  } else if (mb < SMALL_FILE_BYTES) {
    d = ms;
    g = 1 / (previous.bytesPerSecond / c);
  } else {
    d = Math.min(previous.secondsPerFile * c, ms / 2);
    g = (ms - d) / mb;
  }
  d = Math.max(MIN_SECONDS_PER_FILE, d);
  g = Math.max(1e-9, g);
  return { bytesPerSecond: c / g, secondsPerFile: d / c, measured: true };
}

export function mergeThroughput(previous: SyncThroughput, next: SyncThroughput): SyncThroughput {
  if (!previous.measured) return next;
  return {
    bytesPerSecond: (previous.bytesPerSecond + next.bytesPerSecond) / 2,
    secondsPerFile: (previous.secondsPerFile + next.secondsPerFile) / 2,
    measured: true,
  };
}

/** A stored estimate counts only when both figures make sense. */
export function parseStoredThroughput(text: string | null): SyncThroughput | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as { bytesPerSecond?: unknown; secondsPerFile?: unknown } | null;
    const bps = value?.bytesPerSecond;
    const spf = value?.secondsPerFile;
    if (typeof bps !== "number" || typeof spf !== "number") return null;
    if (!Number.isFinite(bps) || !Number.isFinite(spf) || bps <= 0 || spf < 0) return null;
    return { bytesPerSecond: bps, secondsPerFile: spf, measured: true };
  } catch {
    return null;
  }
}

export function estimateSeconds(pendingFiles: number, pendingBytes: number, throughput: SyncThroughput): number {
  if (pendingFiles <= 0 && pendingBytes <= 0) return 0;
  return Math.ceil(pendingBytes / throughput.bytesPerSecond + pendingFiles * throughput.secondsPerFile);
}
