import type { CSSProperties, MouseEvent } from "react";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Shown dimmed and announced as disabled, but clicks still reach `onChange`. */
  locked?: boolean;
  label?: string;
  style?: CSSProperties;
  size?: "default" | "sm";
}

export function ToggleSwitch({
  checked,
  onChange,
  disabled = false,
  locked = false,
  label,
  style,
  size = "default",
}: ToggleSwitchProps) {
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    // A switch inside a clickable row must not also trigger the row.
    event.stopPropagation();
    onChange(!checked);
  };
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-disabled={disabled || locked || undefined}
      disabled={disabled}
      className="toggle-switch"
      data-size={size}
      data-checked={checked ? "true" : "false"}
      data-locked={locked ? "true" : undefined}
      style={style}
      onClick={handleClick}
    >
      <span className="toggle-switch-thumb" aria-hidden="true" />
    </button>
  );
}
