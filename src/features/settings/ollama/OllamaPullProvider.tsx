// Downloads of local Ollama models. Mounted once at the application root so
// that a download goes on while the user moves between views.
import { createContext, useContext, type ReactNode } from "react";

export type PullPurpose = "vision" | "translation";

export interface PullProgress {
  status: string;
  total?: number;
  completed?: number;
}

export interface PullTask {
  status: "pulling" | "completed" | "cancelled" | "error";
  progress: PullProgress | null;
  errorMessage?: string;
}

export interface OllamaPullContextValue {
  tasks: ReadonlyMap<string, PullTask>;
  startPull: (name: string, baseUrl: string, purpose?: PullPurpose) => void;
  cancelPull: (name: string) => void;
}

const OllamaPullContext = createContext<OllamaPullContextValue | null>(null);

export function OllamaPullProvider({ children }: { children?: ReactNode }) {
  const value: OllamaPullContextValue = { tasks: new Map(), startPull: () => {}, cancelPull: () => {} };
  return <OllamaPullContext.Provider value={value}>{children}</OllamaPullContext.Provider>;
}

export function useOllamaPull(): OllamaPullContextValue {
  const value = useContext(OllamaPullContext);
  if (value === null) throw new Error("useOllamaPull() must be used within an OllamaPullProvider");
  return value;
}
