// Downloads of local Ollama models. Mounted once at the application root so
// that a download goes on while the user moves between views.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useQueryClient } from "@tanstack/react-query";

import { useDictionary } from "../../../shared/i18n";
import { useToast } from "../../../shared/ui";
import { pullOllamaModel } from "../../analysis";
import { SETTINGS_KEYS, settingsQueryKey, writeAppSetting } from "../../preferences";
import { classifyPullError } from "./classifyPullError";
import { OLLAMA_MODELS_ROOT } from "./ollamaQueries";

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

const PURPOSE_SETTING: Record<PullPurpose, string> = {
  vision: SETTINGS_KEYS.ollamaModel,
  translation: SETTINGS_KEYS.ollamaTranslationModel,
};

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof Error && error.name === "AbortError");
}

export function OllamaPullProvider({ children }: { children?: ReactNode }) {
  const client = useQueryClient();
  const { showToast } = useToast();
  const t = useDictionary();
  const textsRef = useRef(t.ollamaPull);
  textsRef.current = t.ollamaPull;
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const [tasks, setTasks] = useState<ReadonlyMap<string, PullTask>>(() => new Map());
  // The running downloads, by model name; the source of truth for "is pulling".
  const controllers = useRef(new Map<string, AbortController>());
  const mounted = useRef(true);

  const setTask = useCallback((name: string, task: PullTask) => {
    if (!mounted.current) return;
    setTasks((previous) => {
      const next = new Map(previous);
      next.set(name, task);
      return next;
    });
  }, []);

  const startPull = useCallback(
    (name: string, baseUrl: string, purpose: PullPurpose = "vision") => {
      if (controllers.current.has(name)) return;
      const controller = new AbortController();
      controllers.current.set(name, controller);
      setTask(name, { status: "pulling", progress: null });

      const run = async () => {
        try {
          await pullOllamaModel(
            baseUrl,
            name,
            (progress) => {
              if (!controller.signal.aborted) setTask(name, { status: "pulling", progress });
            },
            controller.signal,
          );
          setTask(name, { status: "completed", progress: null });
          const key = PURPOSE_SETTING[purpose];
          try {
            await writeAppSetting(key, name);
            await client.invalidateQueries({ queryKey: settingsQueryKey(key) });
          } catch (error) {
            console.error("Failed to auto-select the freshly-pulled model:", error);
          }
          void client.invalidateQueries({ queryKey: OLLAMA_MODELS_ROOT });
        } catch (error) {
          if (isAbort(error, controller.signal)) {
            setTask(name, { status: "cancelled", progress: null });
          } else {
            const message = classifyPullError(error, textsRef.current);
            setTask(name, { status: "error", progress: null, errorMessage: message });
            if (mounted.current) toastRef.current(message, "error");
          }
        } finally {
          if (controllers.current.get(name) === controller) controllers.current.delete(name);
        }
      };
      void run();
    },
    [client, setTask],
  );

  const cancelPull = useCallback((name: string) => {
    controllers.current.get(name)?.abort();
  }, []);

  useEffect(() => {
    mounted.current = true;
    const running = controllers.current;
    const abortAll = () => {
      for (const controller of running.values()) {
        if (!controller.signal.aborted) controller.abort();
      }
    };
    window.addEventListener("pagehide", abortAll);
    window.addEventListener("beforeunload", abortAll);
    return () => {
      window.removeEventListener("pagehide", abortAll);
      window.removeEventListener("beforeunload", abortAll);
      abortAll();
      mounted.current = false;
    };
  }, []);

  const value = useMemo(() => ({ tasks, startPull, cancelPull }), [tasks, startPull, cancelPull]);
  return <OllamaPullContext.Provider value={value}>{children}</OllamaPullContext.Provider>;
}

export function useOllamaPull(): OllamaPullContextValue {
  const value = useContext(OllamaPullContext);
  if (value === null) throw new Error("useOllamaPull() must be used within an OllamaPullProvider");
  return value;
}
