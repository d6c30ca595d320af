import { useMemo } from "react";
import { usePersonaPromptChunks, useSourceImages } from "../data";
import { usePendingImports } from "../import";
import { FilteredGallery } from "../vault";

export interface PersonaGalleryProps {
  personaId: string;
}

const NONE: never[] = [];

/** The images of one persona, with the gallery filters. */
export function PersonaGallery({ personaId }: PersonaGalleryProps) {
  const images = useSourceImages(personaId);
  const chunks = usePersonaPromptChunks(personaId);
  const { pendingImports } = usePendingImports();
  const shownPending = useMemo(() => pendingImports.filter((p) => p.personaId === personaId), [pendingImports, personaId]);

  return (
    <div className="persona-gallery">
      <FilteredGallery
        personaId={personaId}
        unmappedOnly={false}
        filterChunks={chunks.data ?? NONE}
        filterImages={images.data ?? NONE}
        pendingImports={shownPending}
        libraryEmptyApplies
        resetScrollScope={personaId}
      />
    </div>
  );
}
