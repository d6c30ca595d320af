import { useEffect, useRef } from "react";
import { useInspector } from "../gallery/InspectorProvider";
import { InspectorPanel } from "./InspectorPanel";
import { useOverlayFocus } from "./OverlayFocus";
import "./inspector.css";

/** The modal host of the image inspector, mounted once at the application root. */
export function ImageInspector() {
  const { state, closeInspector } = useInspector();
  const { activeOverlay, focusInspector } = useOverlayFocus();
  const open = state.open;
  const openedId = state.open ? state.sourceImageId : null;
  const closeRef = useRef(closeInspector);
  closeRef.current = closeInspector;

  // Opening (or switching images) brings the inspector to the front.
  useEffect(() => {
    if (openedId !== null) focusInspector();
  }, [openedId, focusInspector]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [open]);

  const front = activeOverlay === "inspector";

  // The scrim stays under the prompt dock, so the dock beside the inspector
  // can be used (and a press on it does not close the inspector); the modal
  // lies over a floating dock or under it, whichever was touched last.
  return (
    <div className={`inspector-layer${open ? " inspector-layer--open" : ""}`} aria-hidden={!open}>
      <div className="inspector-scrim" onClick={() => open && closeInspector()} />
      {/* Only while an image is open: an empty dialog left in the page would
          tell a screen reader the whole page sits behind a modal. */}
      {state.open && (
        <div
          className="inspector-modal"
          style={{ zIndex: front ? 1150 : 1000 }}
          role="dialog"
          aria-modal="true"
          aria-label="Image inspector"
          onMouseDown={focusInspector}
        >
          <button type="button" className="inspector-close" aria-label="Close" onClick={closeInspector}>
            ✕
          </button>
          <InspectorPanel
            key={state.sourceImageId}
            sourceImageId={state.sourceImageId}
            imagePath={state.imagePath}
            originalName={state.originalName}
            contextPersonaId={state.contextPersonaId}
            onClose={closeInspector}
          />
        </div>
      )}
    </div>
  );
}

export const ImageInspectorHost = ImageInspector;
