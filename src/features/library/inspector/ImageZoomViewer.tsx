import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { clampPan, clampZoom, MAX_ZOOM, MIN_ZOOM, wheelZoom, ZOOM_STEP, type Pan } from "./inspectorFormat";

export interface ImageZoomViewerProps {
  src: string;
  alt: string;
  /** A new value brings the view back to 100 %. */
  resetKey: string;
}

interface DragStart {
  pointerId: number;
  x: number;
  y: number;
  pan: Pan;
}

/** The image with zoom (1–4×) and panning. */
export function ImageZoomViewer({ src, alt, resetKey }: ImageZoomViewerProps) {
  const frameRef = useRef<HTMLDivElement | null>(null);
  const [zoom, setZoomState] = useState(1);
  const [pan, setPan] = useState<Pan>({ x: 0, y: 0 });
  const [drag, setDrag] = useState<DragStart | null>(null);

  const frameSize = () => {
    const rect = frameRef.current?.getBoundingClientRect();
    return { width: rect?.width ?? 0, height: rect?.height ?? 0 };
  };

  const setZoom = (next: number) => {
    const zoomed = clampZoom(next);
    setZoomState(zoomed);
    setPan((current) => clampPan(current, zoomed, frameSize()));
  };

  const reset = () => {
    setZoomState(1);
    setPan({ x: 0, y: 0 });
    setDrag(null);
  };

  useEffect(reset, [resetKey]);

  // A native listener, because React's wheel listener is passive and cannot
  // keep the page from scrolling.
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoomState((current) => {
        const next = wheelZoom(current, event.deltaY);
        setPan((p) => clampPan(p, next, frameSize()));
        return next;
      });
    };
    frame.addEventListener("wheel", onWheel, { passive: false });
    return () => frame.removeEventListener("wheel", onWheel);
  }, []);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (zoom <= 1 || event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDrag({ pointerId: event.pointerId, x: event.clientX, y: event.clientY, pan });
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag || drag.pointerId !== event.pointerId) return;
    setPan(clampPan({ x: drag.pan.x + event.clientX - drag.x, y: drag.pan.y + event.clientY - drag.y }, zoom, frameSize()));
  };

  const endDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag || drag.pointerId !== event.pointerId) return;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    setDrag(null);
  };

  return (
    <div className="zoom-viewer">
      <div className="zoom-viewer-toolbar">
        <button type="button" aria-label="Zoom out" disabled={zoom <= MIN_ZOOM} onClick={() => setZoom(zoom - ZOOM_STEP)}>
          −
        </button>
        <input
          type="range"
          aria-label="Zoom level"
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={0.1}
          value={zoom}
          onChange={(event) => setZoom(Number(event.target.value))}
        />
        <button type="button" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => setZoom(zoom + ZOOM_STEP)}>
          +
        </button>
        <button type="button" className="zoom-viewer-percent" title="Reset zoom" onClick={reset}>
          {`${Math.round(zoom * 100)}%`}
        </button>
      </div>
      <div
        ref={frameRef}
        className="zoom-viewer-frame"
        style={{ cursor: zoom > 1 ? (drag ? "grabbing" : "grab") : "default" }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDoubleClick={reset}
      >
        <img
          src={src}
          alt={alt}
          draggable={false}
          className="zoom-viewer-image"
          style={{
            transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`,
            transition: drag ? "none" : "transform 0.08s ease-out",
          }}
        />
      </div>
    </div>
  );
}
