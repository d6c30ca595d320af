export interface PersonaPageProps {
  personaId: string;
}

export function PersonaPage({ personaId }: PersonaPageProps) {
  return <h1 data-persona-id={personaId} />;
}

export const PersonaDetailPage = PersonaPage;
