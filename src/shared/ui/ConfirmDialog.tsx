import { useEffect, useRef, type ReactNode } from "react";

import { Modal } from "./Modal";

export interface ConfirmDialogProps {
  title: ReactNode;
  /** The question, and whatever the user must see or fill in before answering. */
  children?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  /** "danger" for what cannot be undone. */
  tone?: "danger" | "accent";
  /** Holds the confirm button back (a run under way, an answer not yet valid). */
  confirmDisabled?: boolean;
  /** The button that has the focus when the dialog opens. */
  initialFocus?: "confirm" | "cancel";
  /** A failure shown under the buttons. */
  error?: ReactNode;
  width?: number;
}

/** A question with a cancel and a confirm button, the confirm button last. */
export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  cancelLabel,
  onConfirm,
  onCancel,
  tone = "danger",
  confirmDisabled = false,
  initialFocus,
  error,
  width,
}: ConfirmDialogProps) {
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (initialFocus === "cancel") cancelRef.current?.focus();
    else if (initialFocus === "confirm") confirmRef.current?.focus();
    // Only when the dialog opens.
  }, []);

  return (
    <Modal
      title={title}
      onCancel={onCancel}
      width={width}
      footer={
        <div className="dialog-footer-column">
          <div className="dialog-actions">
            <button ref={cancelRef} type="button" className="icon-button dialog-button" onClick={onCancel}>
              {cancelLabel}
            </button>
            <button
              ref={confirmRef}
              type="button"
              className={tone === "danger" ? "danger-button" : "accent-glass-button"}
              disabled={confirmDisabled}
              onClick={onConfirm}
            >
              {confirmLabel}
            </button>
          </div>
          {error ? (
            <p role="alert" className="dialog-error">
              {error}
            </p>
          ) : null}
        </div>
      }
    >
      {children}
    </Modal>
  );
}
