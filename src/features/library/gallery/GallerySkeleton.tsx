import { GALLERY_GAP_PX } from "./layout";

const ROW_RATIOS = [
  [1.45, 1, 1.25, 0.85],
  [1, 1.5, 1.1, 1.3],
  [1.3, 0.9, 1.4, 1],
];

export function GallerySkeleton({ rowHeightPx, chromeHeightPx }: { rowHeightPx: number; chromeHeightPx: number }) {
  return (
    <div className="gallery-skeleton" role="status" aria-label="Loading images">
      {ROW_RATIOS.map((ratios, row) => (
        <div
          key={row}
          className="gallery-skeleton__row"
          style={{ height: rowHeightPx + chromeHeightPx, gap: GALLERY_GAP_PX, marginBottom: GALLERY_GAP_PX }}
        >
          {ratios.map((ratio, i) => (
            <div key={i} className="gallery-skeleton__cell" style={{ flex: `${ratio} 1 0` }}>
              <div className="gallery-skeleton__block" />
              {chromeHeightPx > 0 && <div className="gallery-skeleton__bar" />}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
