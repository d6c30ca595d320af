import type { CSSProperties } from "react";
import { categoryChipColors, variableChipColors, type ChipColors } from "../../preferences";

export { categoryChipColors, variableChipColors, type ChipColors };

export type TagTone = "category" | "neutral";

export interface ToneColors extends ChipColors {
  /** Colour of the translation line. */
  sub: string;
  glow: boolean;
}

const NEUTRAL: ToneColors = {
  bg: "var(--tag-mono-bg)",
  fg: "var(--tag-mono-fg)",
  border: "var(--tag-mono-border)",
  sub: "var(--tag-mono-sub)",
  glow: false,
};

export function toneColors(tone: TagTone, category: string | null | undefined): ToneColors {
  if (tone === "neutral") return NEUTRAL;
  return {
    ...categoryChipColors(category),
    sub: "var(--tag-sub-fg, var(--color-text-secondary))",
    glow: true,
  };
}

/** The colours as custom properties that the chip and pill styles read. */
export function chipStyle(colors: ToneColors): CSSProperties {
  const style: Record<string, string> = {
    "--chip-bg": colors.bg,
    "--chip-fg": colors.fg,
    "--chip-border": colors.border,
    "--chip-sub": colors.sub,
  };
  if (colors.glow) style["--chip-glow"] = colors.fg;
  return style as CSSProperties;
}
