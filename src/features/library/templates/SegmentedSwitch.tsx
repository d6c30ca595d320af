import "./templates.css";

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedSwitchProps<T extends string> {
  value: T;
  options: readonly SegmentedOption<T>[];
  onChange: (value: T) => void;
  "aria-label"?: string;
}

/** A two-way (or n-way) switch; the active side is disabled and raised. */
export function SegmentedSwitch<T extends string>({
  value,
  options,
  onChange,
  "aria-label": ariaLabel,
}: SegmentedSwitchProps<T>) {
  return (
    <div className="segmented-switch" role="group" aria-label={ariaLabel}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className="segmented-switch-option"
          data-active={option.value === value}
          aria-pressed={option.value === value}
          disabled={option.value === value}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
