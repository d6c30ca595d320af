import { useMemo } from "react";

import { Select, type SelectOption } from "../../../shared/ui";
import { usePersonas } from "../data";

export const NO_PERSONA_VALUE = "__none__";

export interface PersonaPickerProps {
  /** The linked persona id, or null for none. */
  value: string | null;
  /** Called only for a real change: a persona id, or null for "No Persona". */
  onChange: (personaId: string | null) => void;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}

/**
 * Chooses the persona of a template. A persona that is not (or no longer) in
 * the persona list shows as "No Persona".
 */
export function PersonaPicker({ value, onChange, disabled, id, "aria-label": ariaLabel }: PersonaPickerProps) {
  const personas = usePersonas().data ?? [];
  const options = useMemo<SelectOption[]>(
    () => [
      { value: NO_PERSONA_VALUE, label: "No Persona" },
      ...personas.map((persona) => ({ value: persona.id, label: persona.name })),
    ],
    [personas],
  );
  const effective = value !== null && personas.some((persona) => persona.id === value) ? value : NO_PERSONA_VALUE;
  return (
    <Select
      id={id}
      fullWidth
      value={effective}
      options={options}
      disabled={disabled}
      aria-label={ariaLabel}
      onChange={(next) => {
        if (next === effective) return;
        onChange(next === NO_PERSONA_VALUE ? null : next);
      }}
    />
  );
}
