const PLACEHOLDER_SPLIT = /(\{[^{}]+\})/g;
const WHOLE_PLACEHOLDER = /^\{[^{}]+\}$/;

/** Text with each "{name}" placeholder drawn as a dashed variable badge. */
export function PlaceholderText({ text }: { text: string }) {
  const parts = text.split(PLACEHOLDER_SPLIT);
  return (
    <>
      {parts.map((part, index) =>
        WHOLE_PLACEHOLDER.test(part) ? (
          <span key={index} className="tpl-variable-badge">
            {part}
          </span>
        ) : (
          part
        ),
      )}
    </>
  );
}
