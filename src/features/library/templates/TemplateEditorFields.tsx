// The editor's own text fields: the title, which grows with its text, and the
// name of a new category.

import { useLayoutEffect, useRef } from "react";

import { isCommitEnter, useInvalidShake } from "../../../shared/ui";

export function TitleField({
  value,
  shake,
  onChange,
  onCommit,
}: {
  value: string;
  shake: ReturnType<typeof useInvalidShake<HTMLTextAreaElement>>;
  onChange: (value: string) => void;
  onCommit: () => void;
}) {
  // The field grows with its text instead of scrolling.
  useLayoutEffect(() => {
    const element = shake.ref.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  }, [value, shake.ref]);
  return (
    <textarea
      ref={shake.ref}
      className="template-editor-title"
      rows={1}
      value={value}
      aria-label="Title"
      data-invalid={shake.invalid}
      onChange={(event) => onChange(event.target.value)}
      onBlur={onCommit}
      onKeyDown={(event) => {
        if (isCommitEnter(event)) {
          event.preventDefault();
          event.currentTarget.blur();
        }
      }}
    />
  );
}

export function NewCategoryField({ placeholder, onDone }: { placeholder: string; onDone: (name: string | null) => void }) {
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      className="tpl-input template-editor-new-category"
      autoFocus
      placeholder={placeholder}
      aria-label={placeholder}
      onBlur={(event) => finish(event.target.value)}
      onKeyDown={(event) => {
        if (isCommitEnter(event)) {
          event.preventDefault();
          finish(event.currentTarget.value);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(null);
        }
      }}
    />
  );
}
