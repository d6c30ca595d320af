import { useCallback, useEffect, useState } from "react";
import { CARD_VIEW_MODE_STORAGE_KEY, useCardViewModeSetting } from "../../settings/appearance";
import { parseCardViewMode, type CardViewMode } from "../../settings/settingsStore";

export type GalleryDensity = "compact" | "normal" | "large";

export const GALLERY_DENSITY_STORAGE_KEY = "gallery-density";

export interface DensityInfo {
  id: GalleryDensity;
  label: string;
  rowHeightPx: number;
  /** Squares per side of the toggle's grid drawing. */
  grid: 1 | 2 | 3;
}

export const DENSITIES: readonly DensityInfo[] = [
  { id: "compact", label: "Compact", rowHeightPx: 220, grid: 3 },
  { id: "normal", label: "Normal", rowHeightPx: 300, grid: 2 },
  { id: "large", label: "Large", rowHeightPx: 380, grid: 1 },
];

export function densityInfo(density: GalleryDensity): DensityInfo {
  return DENSITIES.find((d) => d.id === density) ?? DENSITIES[1]!;
}

export function parseDensity(value: string | null | undefined): GalleryDensity {
  return value === "compact" || value === "large" || value === "normal" ? value : "normal";
}

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage refused: the choice lasts while the page is open.
  }
}

/** The gallery density, read when the page mounts and stored on every change. */
export function useGalleryDensity(): [GalleryDensity, (density: GalleryDensity) => void] {
  const [density, setDensityState] = useState<GalleryDensity>(() =>
    parseDensity(readLocal(GALLERY_DENSITY_STORAGE_KEY)),
  );
  const setDensity = useCallback((next: GalleryDensity) => {
    setDensityState(next);
    writeLocal(GALLERY_DENSITY_STORAGE_KEY, next);
  }, []);
  return [density, setDensity];
}

/**
 * The card view mode: local storage first so the first paint needs no
 * command, then the stored setting once it has been read.
 */
export function useCardViewMode(): CardViewMode {
  const [mode, setMode] = useState<CardViewMode>(() =>
    parseCardViewMode(readLocal(CARD_VIEW_MODE_STORAGE_KEY)),
  );
  const setting = useCardViewModeSetting();
  useEffect(() => {
    if (!setting.isSuccess) return;
    setMode(setting.data);
    writeLocal(CARD_VIEW_MODE_STORAGE_KEY, setting.data);
  }, [setting.isSuccess, setting.data]);
  return mode;
}

export const DETAILED_CHROME_PX = 32;

export function cardChromeHeight(mode: CardViewMode): number {
  return mode === "detailed" ? DETAILED_CHROME_PX : 0;
}

function GridShape({ grid, color }: { grid: 1 | 2 | 3; color: string }) {
  const size = grid === 3 ? 3.5 : grid === 2 ? 6 : 14;
  const gap = grid === 1 ? 0 : (14 - size * grid) / (grid - 1);
  const cells = [];
  for (let r = 0; r < grid; r += 1) {
    for (let c = 0; c < grid; c += 1) {
      cells.push(
        <rect
          key={`${r}-${c}`}
          x={2 + c * (size + gap)}
          y={2 + r * (size + gap)}
          width={size}
          height={size}
          rx={grid === 1 ? 2 : 1}
          fill={color}
        />,
      );
    }
  }
  return (
    <svg width={18} height={18} viewBox="0 0 18 18" aria-hidden="true" focusable="false">
      {cells}
    </svg>
  );
}

export function DensityToggle({
  density,
  onChange,
}: {
  density: GalleryDensity;
  onChange: (density: GalleryDensity) => void;
}) {
  return (
    <div className="density-toggle" role="group">
      {DENSITIES.map((d) => {
        const current = d.id === density;
        const label = `${d.label} (${d.grid}x${d.grid})`;
        return (
          <button
            key={d.id}
            type="button"
            className="density-toggle__button"
            title={label}
            aria-label={label}
            aria-pressed={current}
            disabled={current}
            data-current={current ? "true" : undefined}
            onClick={() => onChange(d.id)}
          >
            <GridShape grid={d.grid} color={current ? "var(--color-accent)" : "rgba(255, 255, 255, 0.25)"} />
          </button>
        );
      })}
    </div>
  );
}
