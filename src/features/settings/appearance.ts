export interface ChipColors {
  bg: string;
  fg: string;
  border: string;
}

export function categoryChipColors(category?: string | null): ChipColors {
  const key = (category ?? "") === "" ? "custom" : category!.toLowerCase().replace(/_/g, "-");
  return {
    bg: `var(--cat-${key}-bg)`,
    fg: `var(--cat-${key}-fg)`,
    border: `var(--cat-${key}-border)`,
  };
}

export function useApplyThemeSetting(): void {}
export function useApplyAccentColorSetting(): void {}
export function useApplyTagColorModeSetting(): void {}
