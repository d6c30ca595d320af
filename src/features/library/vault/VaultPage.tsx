import { useMemo } from "react";
import { ImageImportControl, usePendingImports } from "../import";
import { FilteredGallery } from "./FilteredGallery";
import "./vault.css";

export interface VaultPageProps {
  filter: "all" | "inbox";
}

export function VaultPage({ filter }: VaultPageProps) {
  const inbox = filter === "inbox";
  const { pendingImports } = usePendingImports();

  const shownPending = useMemo(
    () => (inbox ? pendingImports.filter((p) => !p.personaId) : pendingImports),
    [inbox, pendingImports],
  );

  return (
    <div className="vault-page">
      <header className="vault-page__header">
        <div>
          <h1 className="vault-page__title">{inbox ? "Inbox" : "Vault"}</h1>
          <p className="vault-page__caption">
            {inbox
              ? "Images not yet attached to any persona."
              : "Every reference image across all personas, independent of any single persona."}
          </p>
        </div>
        <ImageImportControl />
      </header>

      <FilteredGallery
        personaId={null}
        unmappedOnly={inbox}
        pendingImports={shownPending}
        libraryEmptyApplies={!inbox}
        unfilteredEmptyLine={inbox ? "Nothing unlinked — every image is attached to at least one persona." : undefined}
        resetScrollScope={filter}
      />
    </div>
  );
}

export const VaultView = VaultPage;
