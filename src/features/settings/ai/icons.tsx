// Small line drawings used by the settings pages, on the shared icon grid.
import { Icon } from "../../../shared/ui";

interface DrawingProps {
  size?: number;
}

export function WarningIcon({ size = 14 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={2}>
      <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z" />
      <path d="M12 9v4" />
      <path d="M12 17h.01" />
    </Icon>
  );
}

export function LightBulbIcon({ size = 14 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={2}>
      <path d="M9 18h6" />
      <path d="M10 22h4" />
      <path d="M12 2a7 7 0 0 0-4 12.7c.6.5 1 1.3 1 2.1V17h6v-.2c0-.8.4-1.6 1-2.1A7 7 0 0 0 12 2Z" />
    </Icon>
  );
}
