import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { interpolate, useI18n } from "../../../shared/i18n";
import { Modal } from "../../../shared/ui/Modal";
import "./basket.css";

export interface FillVariablesDialogProps {
  template: PromptTemplate;
  /** Called with the fields the user typed into, or with nothing to keep the variable names. */
  onConfirm: (values?: Record<string, string>) => void;
  onCancel: () => void;
}

/** Asks for the values of a template's variables before it goes into the basket. */
export function FillVariablesDialog({ template, onConfirm, onCancel }: FillVariablesDialogProps) {
  const { t } = useI18n();
  const texts = t.promptTemplates;
  // Only fields the user touched are merged, an emptied one included.
  const [values, setValues] = useState<Record<string, string>>({});
  const firstRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    firstRef.current?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (event.nativeEvent.isComposing) return;
    onConfirm(values);
  };

  return (
    <Modal
      title={interpolate(texts.fillVariablesTitle, { title: template.title })}
      onCancel={onCancel}
      width={440}
      footer={
        <div className="basket-dialog-buttons">
          <button type="button" className="icon-button" onClick={onCancel}>
            {texts.cancel}
          </button>
          <button type="button" className="icon-button" title={texts.keepVariableNamesTitle} onClick={() => onConfirm()}>
            {texts.keepVariableNames}
          </button>
          <button type="button" className="accent-glass-button" onClick={() => onConfirm(values)}>
            {texts.loadIntoBasket}
          </button>
        </div>
      }
    >
      <div className="fill-variables-fields">
        {template.variables.map((name, index) => (
          <label key={name} className="fill-variables-field">
            <span className="fill-variables-name">{`{${name}}`}</span>
            <input
              ref={index === 0 ? firstRef : undefined}
              type="text"
              value={values[name] ?? ""}
              placeholder={texts.variableValuePlaceholder}
              onChange={(event) => setValues((current) => ({ ...current, [name]: event.target.value }))}
              onKeyDown={onKeyDown}
            />
          </label>
        ))}
      </div>
    </Modal>
  );
}
