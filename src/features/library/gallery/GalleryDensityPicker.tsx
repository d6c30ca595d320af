import { GALLERY_DENSITIES, type GalleryDensity } from "../../preferences";

import "./galleryDensityPicker.css";

export interface GalleryDensityPickerProps {
  density: GalleryDensity;
  onChange: (density: GalleryDensity) => void;
}

const SQUARES: Record<GalleryDensity, { offsets: number[]; size: number; radius: number }> = {
  compact: { offsets: [1.75, 7.25, 12.75], size: 3.5, radius: 0.5 },
  normal: { offsets: [2, 10], size: 6, radius: 1 },
  large: { offsets: [2], size: 14, radius: 2 },
};

function DensityDrawing({ density, active }: { density: GalleryDensity; active: boolean }) {
  const { offsets, size, radius } = SQUARES[density];
  // The squares of the other densities take the secondary text colour, so they
  // show in the light theme as in the dark one.
  const fill = active ? "var(--color-accent)" : "var(--color-text-secondary)";
  return (
    <svg width={18} height={18} viewBox="0 0 18 18" aria-hidden="true">
      {offsets.flatMap((y) =>
        offsets.map((x) => (
          <rect key={`${x}-${y}`} x={x} y={y} width={size} height={size} rx={radius} fill={fill} />
        )),
      )}
    </svg>
  );
}

/** Row-height choice shown above a gallery. */
export function GalleryDensityPicker({ density, onChange }: GalleryDensityPickerProps) {
  return (
    <div className="gallery-density-picker">
      {GALLERY_DENSITIES.map((option) => {
        const active = option.value === density;
        const name = `${option.label} (${option.gridHint})`;
        return (
          <button
            key={option.value}
            type="button"
            className="gallery-density-picker__button"
            title={name}
            aria-label={name}
            aria-pressed={active}
            disabled={active}
            data-active={active ? "true" : undefined}
            onClick={() => onChange(option.value)}
          >
            <DensityDrawing density={option.value} active={active} />
          </button>
        );
      })}
    </div>
  );
}
