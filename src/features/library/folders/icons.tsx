import { Icon } from "../../../app/ui";

type Props = { size?: number };

export function FolderIcon({ size = 14, open = false }: Props & { open?: boolean }) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      {open ? (
        <path d="M3 19V6a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v2M3 19l2.5-7.5A2 2 0 0 1 7.4 10H21l-3 9H3z" />
      ) : (
        <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      )}
    </Icon>
  );
}

export function FolderPlusIcon({ size = 14 }: Props) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      <path d="M12 10v6M9 13h6" />
    </Icon>
  );
}

export function TemplateIcon({ size = 14 }: Props) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      <rect x="4" y="3" width="16" height="18" rx="2" />
      <path d="M8 8h8M8 12h8M8 16h5" />
    </Icon>
  );
}

export function ChevronIcon({ size = 12, open = false }: Props & { open?: boolean }) {
  return (
    <span className="tree-chevron" data-open={open} aria-hidden="true">
      <Icon size={size} strokeWidth={2}>
        <path d="M9 6l6 6-6 6" />
      </Icon>
    </span>
  );
}

export function DownloadIcon({ size = 14 }: Props) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />
    </Icon>
  );
}

export function PencilIcon({ size = 13 }: Props) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      <path d="M4 20h4L19 9l-4-4L4 16z" />
    </Icon>
  );
}

export function TrashIcon({ size = 14 }: Props) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" />
    </Icon>
  );
}
