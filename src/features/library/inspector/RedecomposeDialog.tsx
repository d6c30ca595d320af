import { useEffect, useRef } from "react";
import { useI18n } from "../../../shared/i18n";
import { Modal } from "../../../shared/ui/Modal";
import type { DecomposeMode } from "../../analysis";

export interface RedecomposeDialogProps {
  onChoose: (mode: DecomposeMode) => void;
  onCancel: () => void;
}

/** Asks how a new analysis of an already analysed image is saved. */
export function RedecomposeDialog({ onChoose, onCancel }: RedecomposeDialogProps) {
  const { t } = useI18n();
  const texts = t.redecompose;
  const appendRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => appendRef.current?.focus(), []);

  return (
    <Modal
      title={texts.title}
      onCancel={onCancel}
      width={420}
      footer={
        <div className="redecompose-footer">
          <button type="button" className="icon-button" onClick={onCancel}>
            {texts.cancel}
          </button>
        </div>
      }
    >
      <p className="redecompose-body">{texts.body}</p>
      <div className="redecompose-options">
        <button type="button" className="redecompose-option redecompose-option--danger" onClick={() => onChoose("replace")}>
          <span className="redecompose-option-label">{texts.overwriteLabel}</span>
          <span className="redecompose-option-hint">{texts.overwriteHint}</span>
        </button>
        <button ref={appendRef} type="button" className="redecompose-option" onClick={() => onChoose("append")}>
          <span className="redecompose-option-label">{texts.appendLabel}</span>
          <span className="redecompose-option-hint">{texts.appendHint}</span>
        </button>
      </div>
    </Modal>
  );
}
