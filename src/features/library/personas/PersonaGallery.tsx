export interface PersonaGalleryProps {
  personaId: string;
}

/** The images of one persona, with the gallery filters. */
export function PersonaGallery({ personaId }: PersonaGalleryProps) {
  return <div className="persona-gallery" data-persona-id={personaId} />;
}
