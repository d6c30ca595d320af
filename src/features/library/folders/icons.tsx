import { ChevronRightIcon, Icon } from "../../../shared/ui";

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
      <ChevronRightIcon size={size} />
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
