import type { ReactNode } from "react";
import { Icon } from "../../../shared/ui/Icon";

export interface PersonaIconEntry {
  id: string;
  label: string;
  glyph: ReactNode;
}

export const personaIcons: readonly PersonaIconEntry[] = [
  {
    id: "user",
    label: "Person",
    glyph: (
      <>
        <circle cx="12" cy="8" r="4" />
        <path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7" />
      </>
    ),
  },
  {
    id: "users",
    label: "Group",
    glyph: (
      <>
        <circle cx="9" cy="8" r="3.5" />
        <path d="M2.5 20c0-3.8 2.9-6 6.5-6s6.5 2.2 6.5 6" />
        <circle cx="17" cy="9" r="2.8" />
        <path d="M16.5 14.2c3 .2 5 2.2 5 5.3" />
      </>
    ),
  },
  {
    id: "sparkles",
    label: "Character",
    glyph: (
      <>
        <path d="M9 3l1.6 4.9L15.5 9.5l-4.9 1.6L9 16l-1.6-4.9L2.5 9.5l4.9-1.6z" />
        <path d="M18 13l.9 2.6 2.6.9-2.6.9L18 20l-.9-2.6-2.6-.9 2.6-.9z" />
      </>
    ),
  },
  {
    id: "cube",
    label: "Object",
    glyph: (
      <>
        <path d="M12 2.5l8.5 4.75v9.5L12 21.5l-8.5-4.75v-9.5z" />
        <path d="M3.5 7.25L12 12l8.5-4.75M12 12v9.5" />
      </>
    ),
  },
  {
    id: "palette",
    label: "Palette",
    glyph: (
      <>
        <path d="M12 3a9 9 0 1 0 0 18c1.4 0 2-1 1.6-2.1-.5-1.3.4-2.4 1.8-2.4H18a3 3 0 0 0 3-3C21 7 17 3 12 3z" />
        <circle cx="7.5" cy="11" r="1.2" />
        <circle cx="10" cy="7" r="1.2" />
        <circle cx="15" cy="7.5" r="1.2" />
      </>
    ),
  },
  {
    id: "image",
    label: "Image",
    glyph: (
      <>
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <circle cx="8.5" cy="9.5" r="1.5" />
        <path d="M21 16l-5-5-9 9" />
      </>
    ),
  },
  {
    id: "camera",
    label: "Camera",
    glyph: (
      <>
        <path d="M3 8a2 2 0 0 1 2-2h2.5l1.5-2h6l1.5 2H19a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
        <circle cx="12" cy="13" r="3.5" />
      </>
    ),
  },
  {
    id: "mountain",
    label: "Scenery",
    glyph: (
      <>
        <path d="M2.5 20l7-11 4.5 7 2.5-3.5 5 7.5z" />
        <circle cx="17" cy="6" r="2" />
      </>
    ),
  },
  {
    id: "sun",
    label: "Sun",
    glyph: (
      <>
        <circle cx="12" cy="12" r="4" />
        <path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8" />
      </>
    ),
  },
  {
    id: "compass",
    label: "Compass",
    glyph: (
      <>
        <circle cx="12" cy="12" r="9" />
        <path d="M15.5 8.5l-2 5-5 2 2-5z" />
      </>
    ),
  },
  {
    id: "type",
    label: "Typography",
    glyph: <path d="M5 6V4h14v2M12 4v16M9 20h6" />,
  },
  {
    id: "brush",
    label: "Brush",
    glyph: (
      <>
        <path d="M20 3.5l-9.5 9.5" />
        <path d="M10.5 13a3 3 0 0 0-4.2 0C4.5 14.8 5.5 17 3 19.5c3 .8 6.2.3 7.9-1.4a3 3 0 0 0-.4-5.1z" />
      </>
    ),
  },
  {
    id: "tag",
    label: "Tag",
    glyph: (
      <>
        <path d="M3 12.2V4a1 1 0 0 1 1-1h8.2l8.5 8.5a1.5 1.5 0 0 1 0 2.1l-7.1 7.1a1.5 1.5 0 0 1-2.1 0z" />
        <circle cx="7.5" cy="7.5" r="1.3" />
      </>
    ),
  },
  {
    id: "folder",
    label: "Folder",
    glyph: <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />,
  },
];

/** The catalogue entry of an icon id; ids outside the catalogue draw as `user`. */
export function personaIconEntry(id: string | null | undefined): PersonaIconEntry {
  return personaIcons.find((entry) => entry.id === id) ?? personaIcons[0];
}

export function PersonaIcon({ icon, size = 16 }: { icon: string | null | undefined; size?: number }) {
  return <Icon size={size}>{personaIconEntry(icon).glyph}</Icon>;
}

/** One icon id, chosen uniformly. */
export function randomPersonaIcon(random: () => number = Math.random): string {
  const index = Math.min(personaIcons.length - 1, Math.floor(random() * personaIcons.length));
  return personaIcons[index].id;
}
