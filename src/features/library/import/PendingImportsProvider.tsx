import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export interface PendingImport {
  /** Also the import id the back end is told, so the import can be cancelled. */
  id: string;
  path: string;
  personaId?: string;
}

export interface PendingImportsValue {
  pendingImports: PendingImport[];
  addPendingImport: (path: string, personaId?: string | null) => string;
  removePendingImport: (id: string) => void;
}

const PendingImportsContext = createContext<PendingImportsValue | null>(null);

function newImportId(): string {
  return globalThis.crypto.randomUUID();
}

/** Placeholders of imports in flight; they live at the root so they survive page changes. */
export function PendingImportsProvider({ children }: { children?: ReactNode }) {
  const [pendingImports, setPendingImports] = useState<PendingImport[]>([]);

  const addPendingImport = useCallback((path: string, personaId?: string | null) => {
    const id = newImportId();
    const entry: PendingImport = personaId ? { id, path, personaId } : { id, path };
    setPendingImports((list) => [...list, entry]);
    return id;
  }, []);

  const removePendingImport = useCallback((id: string) => {
    setPendingImports((list) => (list.some((p) => p.id === id) ? list.filter((p) => p.id !== id) : list));
  }, []);

  const value = useMemo(
    () => ({ pendingImports, addPendingImport, removePendingImport }),
    [pendingImports, addPendingImport, removePendingImport],
  );
  return <PendingImportsContext.Provider value={value}>{children}</PendingImportsContext.Provider>;
}

export function usePendingImports(): PendingImportsValue {
  const value = useContext(PendingImportsContext);
  if (!value) throw new Error("usePendingImports must be used within a PendingImportsProvider");
  return value;
}
