import type { ReactNode } from "react";

export interface IconProps {
  children?: ReactNode;
  size?: number;
  strokeWidth?: number;
  className?: string;
}

/** A line drawing on a 24-unit grid, stroked in the current text colour. */
export function Icon({ children, size = 16, strokeWidth = 1.5, className }: IconProps) {
  return (
    <svg
      className={className ? `app-icon ${className}` : "app-icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={{ flexShrink: 0 }}
    >
      {children}
    </svg>
  );
}

export interface IconLabelProps {
  icon: ReactNode;
  children?: ReactNode;
}

export function IconLabel({ icon, children }: IconLabelProps) {
  return (
    <span className="icon-label">
      {icon}
      <span className="icon-label-text">{children}</span>
    </span>
  );
}

type DrawingProps = { size?: number; strokeWidth?: number };

export function GridIcon(props: DrawingProps) {
  return (
    <Icon {...props}>
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </Icon>
  );
}

export function TrayIcon(props: DrawingProps) {
  return (
    <Icon {...props}>
      <path d="M4 13.5 6.5 5h11l2.5 8.5" />
      <path d="M4 13.5V19h16v-5.5h-5a3 3 0 0 1-6 0z" />
    </Icon>
  );
}

export function DocumentIcon(props: DrawingProps) {
  return (
    <Icon {...props}>
      <path d="M7 3.5h7l4 4V20a.5.5 0 0 1-.5.5h-10.5a.5.5 0 0 1-.5-.5V4a.5.5 0 0 1 .5-.5z" />
      <path d="M14 3.5V8h4" />
      <path d="M9.5 12.5h5" />
      <path d="M9.5 16h5" />
    </Icon>
  );
}

export function TagIcon(props: DrawingProps) {
  return (
    <Icon {...props}>
      <path d="M3.5 12.1V4.5a1 1 0 0 1 1-1h7.6a1 1 0 0 1 .7.3l7.9 7.9a1 1 0 0 1 0 1.4l-7.6 7.6a1 1 0 0 1-1.4 0l-7.9-7.9a1 1 0 0 1-.3-.7z" />
      <circle cx="8.5" cy="8.5" r="1.3" />
    </Icon>
  );
}

export function PersonIcon(props: DrawingProps) {
  return (
    <Icon {...props}>
      <circle cx="12" cy="8" r="3.5" />
      <path d="M5 20c.8-3.6 3.6-5.5 7-5.5s6.2 1.9 7 5.5" />
    </Icon>
  );
}

export function GearIcon(props: DrawingProps) {
  // Eight teeth at 45-degree steps around a ring.
  const teeth = Array.from({ length: 8 }, (_, i) => {
    const angle = (i * Math.PI) / 4;
    const x1 = 12 + Math.cos(angle) * 6.2;
    const y1 = 12 + Math.sin(angle) * 6.2;
    const x2 = 12 + Math.cos(angle) * 8.6;
    const y2 = 12 + Math.sin(angle) * 8.6;
    return (
      <line
        key={i}
        x1={x1.toFixed(2)}
        y1={y1.toFixed(2)}
        x2={x2.toFixed(2)}
        y2={y2.toFixed(2)}
      />
    );
  });
  return (
    <Icon {...props}>
      <circle cx="12" cy="12" r="6.2" />
      <circle cx="12" cy="12" r="2.6" />
      {teeth}
    </Icon>
  );
}

export function MagnifierIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <circle cx="10.5" cy="10.5" r="6" />
      <path d="m15 15 5 5" />
    </Icon>
  );
}

export function PadlockIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <rect x="5" y="11" width="14" height="9.5" rx="2" />
      <path d="M8 11V8a4 4 0 0 1 8 0v3" />
    </Icon>
  );
}

export function CopyIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2" />
      <path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5" />
    </Icon>
  );
}

export function CheckIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <path d="m5 12.5 4.5 4.5L19 7.5" />
    </Icon>
  );
}

export function ChevronDownIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <path d="m6 9 6 6 6-6" />
    </Icon>
  );
}

export function ChevronRightIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <path d="m9 6 6 6-6 6" />
    </Icon>
  );
}

export function PencilIcon({ size = 14, strokeWidth = 1.5 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <path d="M16.5 3.5l4 4L8 20H4v-4z" />
      <path d="M13.5 6.5l4 4" />
    </Icon>
  );
}

export function TrashIcon({ size = 14, strokeWidth = 1.5 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
    </Icon>
  );
}

export function AlertCircleIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7.5v5.5" />
      <path d="M12 16.5h.01" />
    </Icon>
  );
}

export function InfoCircleIcon({ size = 14, strokeWidth = 2 }: DrawingProps) {
  return (
    <Icon size={size} strokeWidth={strokeWidth}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5.5" />
      <path d="M12 7.5h.01" />
    </Icon>
  );
}
