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

import { ipcCommands, type NewPromptChunk } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { interpolate, pluralKey, useI18n } from "../../app/i18n";
import { useToast } from "../../app/ui";
import { captureException } from "../errorReporting/errorReporter";
import { ANALYSIS_TAG_KEYS, categoryLabel } from "./categories";
import { mergeAppendedChunks, mergeDeepenedTags } from "./chunkMerge";
import {
  classifyAiError,
  isUnsupportedModelError,
  type ConnectionErrorInfo,
} from "./connectionErrors";
import { notifyLocalChange } from "./localChanges";
import type { VisionProvider } from "./providers";
import { splitChunkTags } from "./splitChunkTags";
import { checkVisionSetup } from "./visionSetup";
import {
  AnalysisUnavailableError,
  unavailableAnalyzer,
  type ModelUsage,
  type VisionAnalyzer,
} from "./visionAnalyzer";

export type DecomposeTaskStatus = "pending" | "processing" | "error";

export interface DecomposeTask {
  status: DecomposeTaskStatus;
  errorMessage?: string;
  connectionError?: ConnectionErrorInfo;
  /** Set for a deepen run, with the category it deepens (upper case). */
  kind?: "deepen";
  category?: string;
}

export interface DecomposeUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  durationMs: number;
  provider: string;
  modelName: string;
  /** ISO-8601 time of the answer. */
  createdAt: string;
}

export type DecomposeMode = "replace" | "append";

export interface DecomposeQueueValue {
  tasks: ReadonlyMap<string, DecomposeTask>;
  lastUsage: ReadonlyMap<string, DecomposeUsage>;
  /** The English tags the last successful analysis added, for the translation service. */
  lastDecomposedTags: { sourceImageId: string; tags: string[] } | null;
  unsupportedModelDialogOpen: boolean;
  dismissUnsupportedModelDialog: () => void;
  enqueueDecompose: (
    sourceImageId: string,
    imagePath: string,
    provider: VisionProvider,
    mode?: DecomposeMode,
  ) => Promise<void>;
  enqueueDeepen: (
    sourceImageId: string,
    imagePath: string,
    provider: VisionProvider,
    category: string,
  ) => Promise<void>;
  cancelAnalysis: (sourceImageId: string) => void;
  cancelAllAnalyses: () => void;
}

const DecomposeQueueContext = createContext<DecomposeQueueValue | null>(null);

const UNSUPPORTED_DIALOG_QUIET_MS = 60_000;

class CancelledError extends Error {
  constructor() {
    super("The operation was cancelled.");
    this.name = "AbortError";
  }
}

function isActive(task: DecomposeTask | undefined): boolean {
  return task?.status === "pending" || task?.status === "processing";
}

function recordUsage(
  provider: string,
  feature: "decompose" | "deepen",
  sourceImageId: string,
  modelName: string,
  usage: ModelUsage,
  durationMs: number,
  onRecorded: () => void,
) {
  // Accounting never holds up or fails the analysis itself.
  void ipcCommands
    .recordTokenUsage({
      provider,
      modelName,
      feature,
      sourceImageId,
      promptTokens: usage.inputTokens,
      completionTokens: usage.outputTokens,
      totalTokens: usage.totalTokens,
      durationMs: Math.round(durationMs),
    })
    .then((result) => {
      if (result.status === "ok") onRecorded();
      else console.warn("recordTokenUsage failed", result.error);
    })
    .catch((error) => console.warn("recordTokenUsage failed", error));
}

async function saveInlineTranslations(
  added: readonly string[],
  pairs: readonly { tag: string; translation: string }[] | undefined,
  language: string | undefined,
) {
  if (!pairs || pairs.length === 0 || !language) return;
  const wanted = new Set(added.map((tag) => tag.toLowerCase()));
  const taken = new Set<string>();
  const rows = [];
  for (const pair of pairs) {
    const key = pair.tag.trim().toLowerCase();
    const text = pair.translation.trim();
    if (key === "" || text === "" || !wanted.has(key) || taken.has(key)) continue;
    taken.add(key);
    rows.push({ tagEn: key, language, translatedText: text, source: "cloud" });
  }
  if (rows.length === 0) return;
  const result = await ipcCommands.saveTagTranslations(rows).catch((error: unknown) => ({
    status: "error" as const,
    error: String(error),
  }));
  if (result.status === "error") console.warn("Failed to persist cloud tag translations:", result.error);
}

export interface DecomposeQueueProviderProps {
  children: ReactNode;
  /** The model call; this build's default ends every analysis with a clear error. */
  analyzer?: VisionAnalyzer;
}

export function DecomposeQueueProvider({ children, analyzer = unavailableAnalyzer }: DecomposeQueueProviderProps) {
  const { t, locale } = useI18n();
  const { showToast } = useToast();
  const queryClient = useQueryClient();

  const [tasks, setTasks] = useState<ReadonlyMap<string, DecomposeTask>>(() => new Map());
  const [lastUsage, setLastUsage] = useState<ReadonlyMap<string, DecomposeUsage>>(() => new Map());
  const [lastDecomposedTags, setLastDecomposedTags] =
    useState<DecomposeQueueValue["lastDecomposedTags"]>(null);
  const [unsupportedModelDialogOpen, setUnsupportedOpen] = useState(false);

  // The task map is also kept in a ref so that the checks at the start of a
  // request see the requests made earlier in the same tick.
  const tasksRef = useRef(tasks);
  const controllers = useRef(new Map<string, AbortController>());
  const lastDismissed = useRef<number | null>(null);
  const textsRef = useRef({ t, locale });
  textsRef.current = { t, locale };

  const updateTasks = useCallback((change: (draft: Map<string, DecomposeTask>) => void) => {
    const next = new Map(tasksRef.current);
    change(next);
    tasksRef.current = next;
    setTasks(next);
  }, []);

  const setTask = useCallback(
    (id: string, task: DecomposeTask | null) =>
      updateTasks((draft) => {
        if (task === null) draft.delete(id);
        else draft.set(id, task);
      }),
    [updateTasks],
  );

  const refresh = useCallback(
    (...roots: string[]) => {
      for (const root of roots) void queryClient.invalidateQueries({ queryKey: [root] });
    },
    [queryClient],
  );

  const handleFailure = useCallback(
    (
      error: unknown,
      sourceImageId: string,
      provider: VisionProvider,
      feature: "vision.decompose" | "vision.deepen",
    ) => {
      const { t: texts } = textsRef.current;
      // A build without a vision client is no connection problem, whatever its words.
      const connectionError =
        error instanceof AnalysisUnavailableError ? undefined : (classifyAiError(error) ?? undefined);
      const unsupported = isUnsupportedModelError(error);
      if (!(error instanceof AnalysisUnavailableError) && connectionError?.kind !== "auth" && !unsupported) {
        captureException(error, {
          source: "vision",
          feature,
          provider,
          connectionErrorKind: connectionError?.kind,
        });
      }
      const message = visionErrorText(error, texts);
      if (feature === "vision.decompose") {
        setTask(sourceImageId, { status: "error", errorMessage: message, connectionError });
      } else {
        setTask(sourceImageId, null);
      }
      if (unsupported) {
        const quiet =
          lastDismissed.current !== null && Date.now() - lastDismissed.current < UNSUPPORTED_DIALOG_QUIET_MS;
        if (!quiet) {
          setUnsupportedOpen(true);
          return;
        }
      }
      const kindText = connectionError ? texts.connectionErrors?.[connectionError.kind] : undefined;
      showToast(typeof kindText === "string" ? kindText : message, "error");
    },
    [setTask, showToast],
  );

  const run = useCallback(
    async <T,>(sourceImageId: string, work: (signal: AbortSignal) => Promise<T>): Promise<T> => {
      const controller = new AbortController();
      controllers.current.set(sourceImageId, controller);
      try {
        // A cancel settles the request at once, whether or not the call honours the signal.
        const aborted = new Promise<never>((_, reject) => {
          controller.signal.addEventListener("abort", () => reject(new CancelledError()), { once: true });
        });
        const result = await Promise.race([work(controller.signal), aborted]);
        if (controller.signal.aborted) throw new CancelledError();
        return result;
      } catch (error) {
        if (controller.signal.aborted) throw new CancelledError();
        throw error;
      } finally {
        if (controllers.current.get(sourceImageId) === controller) controllers.current.delete(sourceImageId);
      }
    },
    [],
  );

  const enqueueDecompose = useCallback<DecomposeQueueValue["enqueueDecompose"]>(
    async (sourceImageId, imagePath, provider, mode = "replace") => {
      if (isActive(tasksRef.current.get(sourceImageId))) return;
      setTask(sourceImageId, { status: "pending" });
      try {
        const problem = await checkVisionSetup(provider, textsRef.current.t);
        if (problem) {
          setTask(sourceImageId, null);
          showToast(problem.message, "error");
          return;
        }
        if (tasksRef.current.get(sourceImageId)?.status !== "pending") return;
        const answer = await run(sourceImageId, (signal) => {
          setTask(sourceImageId, { status: "processing" });
          return analyzer.decompose({ sourceImageId, imagePath, provider }, signal);
        });

        const usage: DecomposeUsage = {
          ...answer.usage,
          durationMs: answer.durationMs,
          provider,
          modelName: answer.modelName,
          createdAt: new Date().toISOString(),
        };
        setLastUsage((current) => new Map(current).set(sourceImageId, usage));
        recordUsage(provider, "decompose", sourceImageId, answer.modelName, answer.usage, answer.durationMs, () =>
          refresh("token-usage"),
        );

        let added: string[];
        if (mode === "append") {
          const existing = unwrapCommandResult(await ipcCommands.listPromptChunks(sourceImageId));
          const merge = mergeAppendedChunks(existing, answer.chunks);
          added = merge.added;
          if (added.length > 0) {
            unwrapCommandResult(
              await ipcCommands.appendPromptChunks(sourceImageId, merge.updates, merge.creates),
            );
            notifyLocalChange();
          }
        } else {
          unwrapCommandResult(await ipcCommands.savePromptChunks(sourceImageId, answer.chunks as NewPromptChunk[]));
          notifyLocalChange();
          added = answer.chunks.flatMap((chunk) => splitChunkTags(chunk.textEn));
        }
        await saveInlineTranslations(added, answer.translations, answer.language);

        if (answer.subjectType) {
          let keep = false;
          if (mode === "append") {
            const image = unwrapCommandResult(await ipcCommands.getSourceImage(sourceImageId));
            keep = !!image?.subjectType;
          }
          if (!keep) {
            unwrapCommandResult(
              await ipcCommands.updateSourceImageSubjectType(sourceImageId, answer.subjectType, "model"),
            );
          }
        }
        refresh("prompt-chunks", "source-images");
        if (added.length > 0) setLastDecomposedTags({ sourceImageId, tags: added });
        setTask(sourceImageId, null);

        const texts = textsRef.current.t.redecompose ?? {};
        if (mode === "append") {
          const template =
            added.length === 0 ? texts.appendNothingNew : texts[pluralKey("appended", added.length)];
          showToast(interpolate(String(template ?? ""), { count: added.length }), "info");
        } else {
          showToast("Decompose complete", "info");
        }
      } catch (error) {
        // The cancel already removed the task; a newer request may own the entry now.
        if (error instanceof CancelledError) return;
        handleFailure(error, sourceImageId, provider, "vision.decompose");
      }
    },
    [analyzer, handleFailure, refresh, run, setTask, showToast],
  );

  const enqueueDeepen = useCallback<DecomposeQueueValue["enqueueDeepen"]>(
    async (sourceImageId, imagePath, provider, category) => {
      if (isActive(tasksRef.current.get(sourceImageId))) return;
      const key = category.trim().toLowerCase();
      if (!(ANALYSIS_TAG_KEYS as readonly string[]).includes(key)) return;
      const upper = key.toUpperCase();
      const { t: texts, locale } = textsRef.current;
      const label = categoryLabel(upper, texts.categories, locale);
      const displayName = label.translated ?? label.english;
      const deepenTask: DecomposeTask = { status: "pending", kind: "deepen", category: upper };
      setTask(sourceImageId, deepenTask);
      try {
        const problem = await checkVisionSetup(provider, texts);
        if (problem) {
          setTask(sourceImageId, null);
          showToast(problem.message, "error");
          return;
        }
        const findChunk = async () =>
          unwrapCommandResult(await ipcCommands.listPromptChunks(sourceImageId)).find(
            (chunk) => chunk.category.toUpperCase() === upper,
          );
        const chunk = await findChunk();
        if (!chunk || tasksRef.current.get(sourceImageId)?.status !== "pending") {
          setTask(sourceImageId, null);
          return;
        }
        const answer = await run(sourceImageId, (signal) => {
          setTask(sourceImageId, { ...deepenTask, status: "processing" });
          return analyzer.deepen(
            { sourceImageId, imagePath, provider, category: upper, existingTags: splitChunkTags(chunk.textEn) },
            signal,
          );
        });
        recordUsage(provider, "deepen", sourceImageId, answer.modelName, answer.usage, answer.durationMs, () =>
          refresh("token-usage"),
        );
        // The chunk may have been edited while the model ran.
        const current = (await findChunk()) ?? chunk;
        const merged = mergeDeepenedTags(current.textEn, answer.tags);
        const deepenTexts = textsRef.current.t.deepen ?? {};
        if (merged.added.length === 0) {
          setTask(sourceImageId, null);
          showToast(interpolate(String(deepenTexts.nothingNew ?? ""), { category: displayName }), "info");
          return;
        }
        unwrapCommandResult(await ipcCommands.updatePromptChunk(current.id, merged.text));
        notifyLocalChange();
        const addedTags = merged.added.map((a) => a.tag);
        await saveInlineTranslations(
          addedTags,
          merged.added.flatMap((a) => (a.translation ? [{ tag: a.tag, translation: a.translation }] : [])),
          answer.language,
        );
        refresh("prompt-chunks");
        setLastDecomposedTags({ sourceImageId, tags: addedTags });
        setTask(sourceImageId, null);
        showToast(
          interpolate(String(deepenTexts[pluralKey("added", addedTags.length)] ?? ""), {
            count: addedTags.length,
            category: displayName,
          }),
          "info",
        );
      } catch (error) {
        // The cancel already removed the task; a newer request may own the entry now.
        if (error instanceof CancelledError) return;
        handleFailure(error, sourceImageId, provider, "vision.deepen");
      }
    },
    [analyzer, handleFailure, refresh, run, setTask, showToast],
  );

  const cancelAnalysis = useCallback(
    (sourceImageId: string) => {
      if (!isActive(tasksRef.current.get(sourceImageId))) return;
      controllers.current.get(sourceImageId)?.abort();
      setTask(sourceImageId, null);
    },
    [setTask],
  );

  const cancelAllAnalyses = useCallback(() => {
    for (const controller of controllers.current.values()) controller.abort();
    updateTasks((draft) => {
      for (const [id, task] of draft) if (isActive(task)) draft.delete(id);
    });
  }, [updateTasks]);

  useEffect(() => {
    window.addEventListener("pagehide", cancelAllAnalyses);
    window.addEventListener("beforeunload", cancelAllAnalyses);
    return () => {
      window.removeEventListener("pagehide", cancelAllAnalyses);
      window.removeEventListener("beforeunload", cancelAllAnalyses);
    };
  }, [cancelAllAnalyses]);

  const dismissUnsupportedModelDialog = useCallback(() => {
    lastDismissed.current = Date.now();
    setUnsupportedOpen(false);
  }, []);

  const value = useMemo<DecomposeQueueValue>(
    () => ({
      tasks,
      lastUsage,
      lastDecomposedTags,
      unsupportedModelDialogOpen,
      dismissUnsupportedModelDialog,
      enqueueDecompose,
      enqueueDeepen,
      cancelAnalysis,
      cancelAllAnalyses,
    }),
    [
      tasks,
      lastUsage,
      lastDecomposedTags,
      unsupportedModelDialogOpen,
      dismissUnsupportedModelDialog,
      enqueueDecompose,
      enqueueDeepen,
      cancelAnalysis,
      cancelAllAnalyses,
    ],
  );
  return <DecomposeQueueContext.Provider value={value}>{children}</DecomposeQueueContext.Provider>;
}

/** The message of a failed analysis, in the interface language where there is one. */
export function visionErrorText(error: unknown, texts: Record<string, any>): string {
  const message = error instanceof Error ? error.message : String(error);
  const status =
    error && typeof error === "object"
      ? ((error as { statusCode?: unknown; status?: unknown }).statusCode ??
        (error as { status?: unknown }).status)
      : undefined;
  const group = texts.visionErrors ?? {};
  if (status === 429 || /429/.test(message) || /rate.?limit/i.test(message)) {
    return group.rateLimited ?? message;
  }
  if (
    status === 401 ||
    status === 403 ||
    /\b(401|403)\b|unauthorized|(invalid|not valid).{0,20}api.?key|api.?key.{0,20}(invalid|not valid)|permission.?denied/i.test(
      message,
    )
  ) {
    return group.invalidApiKey ?? message;
  }
  if (isUnsupportedModelError(error)) return group.unsupportedModel ?? message;
  return message;
}

export function useDecomposeQueue(): DecomposeQueueValue {
  const value = useContext(DecomposeQueueContext);
  if (value === null) {
    throw new Error("useDecomposeQueue() must be used within a DecomposeQueueProvider");
  }
  return value;
}
