import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export interface InspectorTarget {
  sourceImageId: string;
  /** Absolute path of the original image. */
  imagePath: string;
  originalName: string | null;
  /** The persona of the page the inspector was opened from, if any. */
  contextPersonaId: string | null;
}

export type InspectorState = ({ open: true } & InspectorTarget) | { open: false };

export interface InspectorValue {
  state: InspectorState;
  openInspector: (target: InspectorTarget) => void;
  closeInspector: () => void;
}

const InspectorContext = createContext<InspectorValue | null>(null);

export function InspectorProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<InspectorState>({ open: false });
  const openInspector = useCallback((target: InspectorTarget) => {
    setState({
      open: true,
      sourceImageId: target.sourceImageId,
      imagePath: target.imagePath,
      originalName: target.originalName ?? null,
      contextPersonaId: target.contextPersonaId ?? null,
    });
  }, []);
  const closeInspector = useCallback(() => setState({ open: false }), []);
  const value = useMemo(() => ({ state, openInspector, closeInspector }), [state, openInspector, closeInspector]);
  return <InspectorContext.Provider value={value}>{children}</InspectorContext.Provider>;
}

export function useInspector(): InspectorValue {
  const value = useContext(InspectorContext);
  if (!value) throw new Error("useInspector() must be called within an InspectorProvider");
  return value;
}
