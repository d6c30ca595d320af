import { useEffect, useId, useRef, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { FloatingLayerContext, LAYER } from "./layers";
import { VirtualScrollbar } from "./VirtualScrollbar";

const openModals: Array<{ dismissible: boolean }> = [];

export interface ModalProps {
  title: ReactNode;
  onCancel: () => void;
  children?: ReactNode;
  width?: number;
  footer?: ReactNode;
  portal?: boolean;
  backdropStyle?: CSSProperties;
  panelStyle?: CSSProperties;
  dismissible?: boolean;
}

export function Modal({
  title,
  onCancel,
  children,
  width = 360,
  footer,
  portal = true,
  backdropStyle,
  panelStyle,
  dismissible = true,
}: ModalProps) {
  const titleId = useId();
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;

  // Only the most recently opened dialog answers Escape, so closing a dialog
  // opened over another one leaves the lower one open.
  useEffect(() => {
    const entry = { dismissible };
    openModals.push(entry);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (openModals[openModals.length - 1] !== entry || !entry.dismissible) return;
      event.preventDefault();
      cancelRef.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      const index = openModals.indexOf(entry);
      if (index >= 0) openModals.splice(index, 1);
    };
  }, [dismissible]);

  const onBackdropMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    // Only a press on the backdrop itself, not one that started in the panel.
    if (dismissible && event.target === event.currentTarget) cancelRef.current();
  };

  // Popups opened inside the dialog (select lists) stack above this level.
  const layer = typeof backdropStyle?.zIndex === "number" ? backdropStyle.zIndex : LAYER.dialog;

  const content = (
    <FloatingLayerContext.Provider value={layer}>
      <div className="modal-backdrop" style={backdropStyle} onMouseDown={onBackdropMouseDown}>
        <div
          className="modal-panel"
          role="dialog"
          aria-modal="true"
          aria-labelledby={titleId}
          style={{ width, ...panelStyle }}
        >
          <h2 className="modal-title" id={titleId}>
            {title}
          </h2>
          <div className="modal-body" ref={bodyRef}>
            {children}
          </div>
          <VirtualScrollbar targetRef={bodyRef} />
          {footer !== undefined && footer !== null && <div className="modal-footer">{footer}</div>}
        </div>
      </div>
    </FloatingLayerContext.Provider>
  );
  return portal && typeof document !== "undefined"
    ? createPortal(content, document.body)
    : content;
}

export const ModalDialog = Modal;
