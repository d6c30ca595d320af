// Line icons of the tag pieces and the subject types, on the shared 24-unit grid.

import { Icon } from "../../../shared/ui";

type Props = { size?: number; strokeWidth?: number };

export function BagIcon(props: Props) {
  return (
    <Icon size={14} strokeWidth={2} {...props}>
      <path d="M5 8h14l-1 12H6L5 8z" />
      <path d="M9 8V6a3 3 0 0 1 6 0v2" />
    </Icon>
  );
}

export function CameraIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M4 8h3l2-3h6l2 3h3v11H4z" />
      <circle cx="12" cy="13" r="3.5" />
    </Icon>
  );
}

export function PaletteIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M12 3a9 9 0 1 0 0 18c1.4 0 2-1 1.5-2.2-.5-1.2.3-2.3 1.6-2.3H18a3 3 0 0 0 3-3C21 7 17 3 12 3z" />
      <circle cx="7.5" cy="11" r="1" />
      <circle cx="10" cy="7" r="1" />
      <circle cx="15" cy="7.5" r="1" />
    </Icon>
  );
}

export function PawIcon(props: Props) {
  return (
    <Icon {...props}>
      <circle cx="6" cy="10" r="1.8" />
      <circle cx="9.5" cy="5.5" r="1.8" />
      <circle cx="14.5" cy="5.5" r="1.8" />
      <circle cx="18" cy="10" r="1.8" />
      <path d="M12 11c-3 0-5.5 4-5.5 6.5 0 2 2 2.5 3 2 1-.4 1.6-.7 2.5-.7s1.5.3 2.5.7c1 .5 3 0 3-2C17.5 15 15 11 12 11z" />
    </Icon>
  );
}

export function ShoppingBagIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M5 7h14l-1.2 13H6.2z" />
      <path d="M9 10V6a3 3 0 0 1 6 0v4" />
    </Icon>
  );
}

export function MountainsIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M3 19l6-9 4 6 3-4 5 7z" />
      <circle cx="17" cy="6" r="2" />
    </Icon>
  );
}

export function CubeIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z" />
      <path d="M4 7.5l8 4.5 8-4.5M12 12v9" />
    </Icon>
  );
}

export function LetterTIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M5 5h14M12 5v14M9 19h6" />
    </Icon>
  );
}

export function QuestionCircleIcon(props: Props) {
  return (
    <Icon {...props}>
      <circle cx="12" cy="12" r="9" />
      <path d="M9.5 9.5a2.5 2.5 0 0 1 5 .3c0 1.7-2.5 2-2.5 3.7" />
      <path d="M12 17h.01" />
    </Icon>
  );
}

export function LayersIcon(props: Props) {
  return (
    <Icon {...props}>
      <path d="M12 3l9 5-9 5-9-5z" />
      <path d="M3 13l9 5 9-5" />
    </Icon>
  );
}
