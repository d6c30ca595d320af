import { useMemo } from "react";

import { Select, type SelectOption } from "../../../shared/ui";
import { usePersonas } from "../data";
import { PERSONA_FILTER_ALL, PERSONA_FILTER_NONE } from "./tree";

export interface PersonaFilterSelectProps {
  value: string;
  onChange: (value: string) => void;
  /** Accessible name of the group. */
  label: string;
  allLabel: string;
  /** The "no persona" option's text; left out when not given. */
  noneLabel?: string;
}

/** The 132 px persona filter of the template list and of tag insights. */
export function PersonaFilterSelect({ value, onChange, label, allLabel, noneLabel }: PersonaFilterSelectProps) {
  const personas = usePersonas().data ?? [];
  const options = useMemo<SelectOption[]>(() => {
    const list: SelectOption[] = [{ value: PERSONA_FILTER_ALL, label: allLabel }];
    if (noneLabel !== undefined) list.push({ value: PERSONA_FILTER_NONE, label: noneLabel });
    for (const persona of personas) list.push({ value: persona.id, label: persona.name });
    return list;
  }, [personas, allLabel, noneLabel]);
  return (
    <div className="persona-filter-select" role="group" aria-label={label}>
      <Select value={value} options={options} onChange={onChange} aria-label={label} fullWidth />
    </div>
  );
}
