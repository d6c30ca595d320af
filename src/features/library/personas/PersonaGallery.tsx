import { useMemo } from "react";
import { usePendingImports } from "../import";
import { FilteredGallery } from "../vault";

export interface PersonaGalleryProps {
  personaId: string;
}

/** The images of one persona, with the gallery filters. */
export function PersonaGallery({ personaId }: PersonaGalleryProps) {
  const { pendingImports } = usePendingImports();
  const shownPending = useMemo(() => pendingImports.filter((p) => p.personaId === personaId), [pendingImports, personaId]);

  return (
    <div className="persona-gallery">
      <FilteredGallery
        personaId={personaId}
        unmappedOnly={false}
        pendingImports={shownPending}
        libraryEmptyApplies
        resetScrollScope={personaId}
      />
    </div>
  );
}
