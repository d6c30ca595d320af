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
import { useQueryClient, type QueryClient } from "@tanstack/react-query";

import { ipcCommands, type NewPromptChunk } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { interpolate, pluralKey, pluralText, useI18n } from "../../shared/i18n";
import { ConfirmDialog, useToast } from "../../shared/ui";
import { captureException } from "../errorReporting";
import { isValidTranslationScript } from "../preferences";
import { ANALYSIS_TAG_KEYS, categoryLabel } from "./categories";
import { mergeAppendedChunks, mergeDeepenedTags } from "./chunkMerge";
import {
  EmptyAnswerError,
  classifyConnectionError,
  isUnsupportedModelError,
  visionErrorMessage,
  type ConnectionErrorInfo,
  type VisionErrorTexts,
} from "./connectionErrors";
import { notifyLocalChange } from "./localChanges";
import type { VisionProvider } from "./providers";
import type { TranslationPair } from "./prompts/answers";
import { modelsTriedOf } from "./run/modelFallback";
import { RunQueueRegistry } from "./run/queues";
import { CancelledError, classifyRetryable, isAbortError } from "./run/retry";
import { recordUsageInBackground } from "./run/usage";
import { splitChunkTags } from "./splitChunkTags";
import { checkVisionSetup } from "./visionSetup";
import { visionAnalyzer as defaultAnalyzer, type SpentCall, type VisionAnalyzer } from "./visionAnalyzer";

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

/**
 * The page's storage of the decomposes under way, so that a page closed (or
 * reloaded) in the middle of them can tell the next one which pictures were
 * left without analysis.
 */
export const UNFINISHED_ANALYSES_KEY = "corvana.unfinishedAnalyses";

interface UnfinishedAnalysis {
  id: string;
  provider: VisionProvider;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readUnfinishedAnalyses(storage: Storage | null = pageStorage()): UnfinishedAnalysis[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(UNFINISHED_ANALYSES_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (item): item is UnfinishedAnalysis =>
        item !== null && typeof item === "object" && typeof item.id === "string" && typeof item.provider === "string",
    );
  } catch {
    return [];
  }
}

function writeUnfinishedAnalyses(list: readonly UnfinishedAnalysis[], storage: Storage | null = pageStorage()) {
  try {
    if (list.length === 0) storage?.removeItem(UNFINISHED_ANALYSES_KEY);
    else storage?.setItem(UNFINISHED_ANALYSES_KEY, JSON.stringify(list));
  } catch {
    // Without the page's storage a cut-off analysis simply goes untold.
  }
}

function isActive(task: DecomposeTask | undefined): boolean {
  return task?.status === "pending" || task?.status === "processing";
}

/** One request for an image; a cancel marks it so that its later steps stop. */
interface RequestMark {
  cancelled: boolean;
}

/** The rows of inline translations worth keeping: tags that were saved, in the right script, once each. */
export function cloudTranslationRows(
  saved: readonly string[],
  pairs: readonly TranslationPair[] | null | undefined,
  language: string | undefined,
) {
  if (!pairs || pairs.length === 0 || !language) return [];
  const wanted = new Set(saved.map((tag) => tag.toLowerCase()));
  const taken = new Set<string>();
  const rows = [];
  for (const pair of pairs) {
    const key = pair.tag.trim().toLowerCase();
    const text = pair.translation.trim();
    if (key === "" || text === "" || taken.has(key) || !wanted.has(key)) continue;
    if (!isValidTranslationScript(text, language)) continue;
    taken.add(key);
    rows.push({ tagEn: key, language, translatedText: text, source: "cloud" });
  }
  return rows;
}

async function saveCloudTranslations(
  saved: readonly string[],
  pairs: readonly TranslationPair[] | null | undefined,
  language: string | undefined,
) {
  const rows = cloudTranslationRows(saved, pairs, language);
  if (rows.length === 0) return;
  try {
    const result = await ipcCommands.saveTagTranslations(rows);
    if (result.status === "error") console.warn("Failed to persist cloud tag translations:", result.error);
  } catch (error) {
    console.warn("Failed to persist cloud tag translations:", error);
  }
}

function recordSpentCall(
  spent: SpentCall,
  provider: VisionProvider,
  feature: "decompose" | "deepen",
  sourceImageId: string,
  client: QueryClient,
) {
  recordUsageInBackground(
    {
      provider,
      modelName: spent.modelName,
      feature,
      sourceImageId,
      promptTokens: spent.usage.inputTokens,
      completionTokens: spent.usage.outputTokens,
      totalTokens: spent.usage.totalTokens,
      durationMs: Math.round(spent.durationMs),
    },
    client,
  );
}

export interface DecomposeQueueProviderProps {
  children: ReactNode;
  /** The model call; the vision providers of the settings by default. */
  analyzer?: VisionAnalyzer;
}

export function DecomposeQueueProvider({ children, analyzer = defaultAnalyzer }: DecomposeQueueProviderProps) {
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
  const requests = useRef(new Map<string, RequestMark>());
  const [queues] = useState(() => new RunQueueRegistry());
  const lastDismissed = useRef<number | null>(null);
  const textsRef = useRef({ t, locale });
  textsRef.current = { t, locale };

  // The provider of each decompose under way; what an earlier page left
  // unfinished, until the user has answered; and whether the page is going,
  // when its cancels are not the user's and must not erase the record.
  const decomposeProviders = useRef(new Map<string, VisionProvider>());
  const carried = useRef<UnfinishedAnalysis[] | null>(null);
  carried.current ??= readUnfinishedAnalyses();
  const unloading = useRef(false);
  const [cutOff, setCutOff] = useState<{ id: string; imagePath: string; provider: VisionProvider }[] | null>(null);

  const persistUnfinished = useCallback((current: ReadonlyMap<string, DecomposeTask>) => {
    if (unloading.current) return;
    const active: UnfinishedAnalysis[] = [];
    for (const [id, task] of current) {
      const provider = decomposeProviders.current.get(id);
      if (isActive(task) && task.kind !== "deepen" && provider) active.push({ id, provider });
    }
    const earlier = (carried.current ?? []).filter((item) => !active.some((a) => a.id === item.id));
    writeUnfinishedAnalyses([...earlier, ...active]);
  }, []);

  const updateTasks = useCallback(
    (change: (draft: Map<string, DecomposeTask>) => void) => {
      const next = new Map(tasksRef.current);
      change(next);
      tasksRef.current = next;
      setTasks(next);
      persistUnfinished(next);
    },
    [persistUnfinished],
  );

  const setTask = useCallback(
    (id: string, task: DecomposeTask | null) =>
      updateTasks((draft) => {
        if (task === null) draft.delete(id);
        else draft.set(id, task);
      }),
    [updateTasks],
  );

  /** Starts a request for the image; null when one is already running for it. */
  const begin = useCallback(
    (id: string, task: DecomposeTask): RequestMark | null => {
      if (isActive(tasksRef.current.get(id))) return null;
      const mark: RequestMark = { cancelled: false };
      requests.current.set(id, mark);
      setTask(id, task);
      return mark;
    },
    [setTask],
  );

  /** Ends a request; only the image's newest request may touch its task. */
  const finish = useCallback(
    (id: string, mark: RequestMark, task: DecomposeTask | null) => {
      if (requests.current.get(id) !== mark) return;
      requests.current.delete(id);
      setTask(id, task);
    },
    [setTask],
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
      mark: RequestMark,
      provider: VisionProvider,
      feature: "vision.decompose" | "vision.deepen",
    ) => {
      const { t: texts } = textsRef.current;
      const connectionError = classifyConnectionError(error) ?? undefined;
      const unsupported = isUnsupportedModelError(error);
      // A wrong key, an old Ollama and a model that answers nothing are the
      // user's to fix; reports would only be noise.
      if (connectionError?.kind !== "auth" && !unsupported && !(error instanceof EmptyAnswerError)) {
        captureException(error, {
          source: "vision",
          feature,
          provider,
          modelsTried: modelsTriedOf(error),
          connectionErrorKind: connectionError?.kind,
          retryClass: classifyRetryable(error) ?? undefined,
        });
      }
      const message = visionErrorMessage(error, (texts.visionErrors ?? {}) as Partial<VisionErrorTexts>);
      finish(
        sourceImageId,
        mark,
        feature === "vision.decompose" ? { status: "error", errorMessage: message, connectionError } : null,
      );
      if (unsupported) {
        const quiet =
          lastDismissed.current !== null && Date.now() - lastDismissed.current < UNSUPPORTED_DIALOG_QUIET_MS;
        if (!quiet) {
          setUnsupportedOpen(true);
          return;
        }
      }
      const kindText = connectionError
        ? (texts.connectionErrors as Record<string, unknown> | undefined)?.[connectionError.kind]
        : undefined;
      showToast(typeof kindText === "string" ? kindText : message, "error");
    },
    [finish, showToast],
  );

  /**
   * Checks the set-up; false (with the problem shown) when the request cannot
   * go on. Nothing was attempted, so no task is left behind: the toast alone
   * tells what to fix.
   */
  const setupReady = useCallback(
    async (id: string, mark: RequestMark, provider: VisionProvider) => {
      const problem = await checkVisionSetup(provider, textsRef.current.t);
      if (problem) {
        finish(id, mark, null);
        showToast(problem.message, "error");
        return false;
      }
      return true;
    },
    [finish, showToast],
  );

  const enqueueDecompose = useCallback<DecomposeQueueValue["enqueueDecompose"]>(
    async (sourceImageId, imagePath, provider, mode = "replace") => {
      if (!isActive(tasksRef.current.get(sourceImageId))) decomposeProviders.current.set(sourceImageId, provider);
      const mark = begin(sourceImageId, { status: "pending" });
      if (!mark) return;
      try {
        if (!(await setupReady(sourceImageId, mark, provider))) return;
        const queue = await queues.queueFor(provider);
        if (mark.cancelled) throw new CancelledError();
        const answer = await queue.run(
          (signal) => {
            if (requests.current.get(sourceImageId) === mark) setTask(sourceImageId, { status: "processing" });
            return analyzer.decompose(
              {
                sourceImageId,
                imagePath,
                provider,
                onUnreadableAnswer: (spent) =>
                  recordSpentCall(spent, provider, "decompose", sourceImageId, queryClient),
              },
              signal,
            );
          },
          {
            key: sourceImageId,
            onRetry: () => {
              if (requests.current.get(sourceImageId) === mark) setTask(sourceImageId, { status: "pending" });
            },
          },
        );
        // A cancel that came while the answer was on its way wins: nothing is written.
        if (mark.cancelled) throw new CancelledError();

        const usage: DecomposeUsage = {
          ...answer.usage,
          durationMs: answer.durationMs,
          provider,
          modelName: answer.modelName,
          createdAt: new Date().toISOString(),
        };
        setLastUsage((current) => new Map(current).set(sourceImageId, usage));
        recordSpentCall(answer, provider, "decompose", sourceImageId, queryClient);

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
          added = answer.chunks.flatMap((chunk) => splitChunkTags(chunk.textEn));
          // Overwriting with nothing would erase every tag the image has.
          if (added.length === 0) throw new EmptyAnswerError();
          unwrapCommandResult(await ipcCommands.savePromptChunks(sourceImageId, answer.chunks as NewPromptChunk[]));
          notifyLocalChange();
        }
        await saveCloudTranslations(added, answer.translations, answer.language);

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
        finish(sourceImageId, mark, null);

        const texts = (textsRef.current.t.redecompose ?? {}) as Record<string, unknown>;
        if (mode === "append") {
          const template =
            added.length === 0 ? texts.appendNothingNew : texts[pluralKey("appended", added.length, textsRef.current.locale)];
          showToast(interpolate(String(template ?? ""), { count: added.length }), "info");
        } else {
          showToast(String(texts.complete ?? "Decompose complete"), "info");
        }
      } catch (error) {
        if (mark.cancelled || isAbortError(error)) {
          // A cancelled request ends without a word.
          finish(sourceImageId, mark, null);
          return;
        }
        handleFailure(error, sourceImageId, mark, provider, "vision.decompose");
      }
    },
    [analyzer, begin, finish, handleFailure, queryClient, queues, refresh, setTask, setupReady, showToast],
  );

  const enqueueDeepen = useCallback<DecomposeQueueValue["enqueueDeepen"]>(
    async (sourceImageId, imagePath, provider, category) => {
      if (isActive(tasksRef.current.get(sourceImageId))) return;
      const key = category.trim().toLowerCase();
      if (!(ANALYSIS_TAG_KEYS as readonly string[]).includes(key)) return;
      const upper = key.toUpperCase();
      const { t: texts, locale } = textsRef.current;
      const label = categoryLabel(upper, texts.categories as Record<string, string | undefined>, locale);
      const displayName = label.translated ?? label.english;
      const deepenTask: DecomposeTask = { status: "pending", kind: "deepen", category: upper };
      const mark = begin(sourceImageId, deepenTask);
      if (!mark) return;
      try {
        if (!(await setupReady(sourceImageId, mark, provider))) return;
        const findChunk = async () =>
          unwrapCommandResult(await ipcCommands.listPromptChunks(sourceImageId)).find(
            (chunk) => chunk.category.toUpperCase() === upper,
          );
        const chunk = await findChunk();
        if (!chunk) {
          finish(sourceImageId, mark, null);
          return;
        }
        const queue = await queues.queueFor(provider);
        if (mark.cancelled) throw new CancelledError();
        const answer = await queue.run(
          (signal) => {
            if (requests.current.get(sourceImageId) === mark) {
              setTask(sourceImageId, { ...deepenTask, status: "processing" });
            }
            return analyzer.deepen(
              {
                sourceImageId,
                imagePath,
                provider,
                category: upper,
                existingTags: splitChunkTags(chunk.textEn),
                onUnreadableAnswer: (spent) => recordSpentCall(spent, provider, "deepen", sourceImageId, queryClient),
              },
              signal,
            );
          },
          {
            key: sourceImageId,
            onRetry: () => {
              if (requests.current.get(sourceImageId) === mark) setTask(sourceImageId, deepenTask);
            },
          },
        );
        if (mark.cancelled) throw new CancelledError();
        recordSpentCall(answer, provider, "deepen", sourceImageId, queryClient);
        // The chunk may have been edited, or deleted, while the model ran.
        const current = (await findChunk()) ?? chunk;
        const merged = mergeDeepenedTags(current.textEn, answer.tags);
        const deepenTexts = (textsRef.current.t.deepen ?? {}) as Record<string, unknown>;
        if (merged.added.length === 0) {
          finish(sourceImageId, mark, null);
          showToast(interpolate(String(deepenTexts.nothingNew ?? ""), { category: displayName }), "info");
          return;
        }
        unwrapCommandResult(await ipcCommands.updatePromptChunk(current.id, merged.text));
        notifyLocalChange();
        const addedTags = merged.added.map((a) => a.tag);
        await saveCloudTranslations(
          addedTags,
          merged.added.flatMap((a) => (a.translation ? [{ tag: a.tag, translation: a.translation }] : [])),
          answer.language,
        );
        refresh("prompt-chunks");
        setLastDecomposedTags({ sourceImageId, tags: addedTags });
        finish(sourceImageId, mark, null);
        showToast(
          interpolate(String(deepenTexts[pluralKey("added", addedTags.length, locale)] ?? ""), {
            count: addedTags.length,
            category: displayName,
          }),
          "info",
        );
      } catch (error) {
        if (mark.cancelled || isAbortError(error)) {
          finish(sourceImageId, mark, null);
          return;
        }
        handleFailure(error, sourceImageId, mark, provider, "vision.deepen");
      }
    },
    [analyzer, begin, finish, handleFailure, queryClient, queues, refresh, setTask, setupReady, showToast],
  );

  const cancelAnalysis = useCallback(
    (sourceImageId: string) => {
      if (!isActive(tasksRef.current.get(sourceImageId))) return;
      const mark = requests.current.get(sourceImageId);
      if (mark) mark.cancelled = true;
      queues.cancel(sourceImageId);
      if (mark) finish(sourceImageId, mark, null);
      else setTask(sourceImageId, null);
    },
    [finish, queues, setTask],
  );

  const cancelAllAnalyses = useCallback(() => {
    for (const [id, task] of tasksRef.current) {
      if (!isActive(task)) continue;
      const mark = requests.current.get(id);
      if (mark) mark.cancelled = true;
      requests.current.delete(id);
    }
    queues.cancelAll();
    updateTasks((draft) => {
      for (const [id, task] of draft) if (isActive(task)) draft.delete(id);
    });
  }, [queues, updateTasks]);

  useEffect(() => {
    // The page is going: its analyses stop, but stay on record for the next page.
    const leave = () => {
      unloading.current = true;
      cancelAllAnalyses();
    };
    const back = (event: PageTransitionEvent) => {
      if (event.persisted) unloading.current = false;
    };
    window.addEventListener("pagehide", leave);
    window.addEventListener("beforeunload", leave);
    window.addEventListener("pageshow", back);
    return () => {
      window.removeEventListener("pagehide", leave);
      window.removeEventListener("beforeunload", leave);
      window.removeEventListener("pageshow", back);
    };
  }, [cancelAllAnalyses]);

  // What the last page left unfinished: the pictures that still exist and
  // still have no tags, offered for analysis once.
  useEffect(() => {
    const stored = carried.current ?? [];
    if (stored.length === 0) return;
    let live = true;
    void (async () => {
      const left: { id: string; imagePath: string; provider: VisionProvider }[] = [];
      for (const item of stored) {
        try {
          const image = unwrapCommandResult(await ipcCommands.getSourceImage(item.id));
          if (!image) continue;
          const chunks = unwrapCommandResult(await ipcCommands.listPromptChunks(item.id));
          if (chunks.length === 0) left.push({ id: item.id, imagePath: image.imageLocalPath, provider: item.provider });
        } catch (error) {
          console.warn("Could not check a picture whose analysis was cut off:", error);
        }
      }
      if (!live) return;
      if (left.length > 0) {
        setCutOff(left);
      } else {
        carried.current = [];
        persistUnfinished(tasksRef.current);
      }
    })();
    return () => {
      live = false;
    };
  }, [persistUnfinished]);

  const answerCutOff = useCallback(
    (analyze: boolean) => {
      const left = cutOff ?? [];
      carried.current = [];
      setCutOff(null);
      persistUnfinished(tasksRef.current);
      if (analyze) for (const item of left) void enqueueDecompose(item.id, item.imagePath, item.provider);
    },
    [cutOff, enqueueDecompose, persistUnfinished],
  );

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
  const cutOffTexts = t.redecompose;
  return (
    <DecomposeQueueContext.Provider value={value}>
      {children}
      {cutOff && (
        <ConfirmDialog
          title={cutOffTexts.unfinishedTitle}
          tone="accent"
          cancelLabel={cutOffTexts.unfinishedDismiss}
          confirmLabel={cutOffTexts.unfinishedAnalyze}
          initialFocus="confirm"
          onCancel={() => answerCutOff(false)}
          onConfirm={() => answerCutOff(true)}
        >
          <p>{pluralText(cutOffTexts, "unfinished", cutOff.length, locale)}</p>
        </ConfirmDialog>
      )}
    </DecomposeQueueContext.Provider>
  );
}

export function useDecomposeQueue(): DecomposeQueueValue {
  const value = useContext(DecomposeQueueContext);
  if (value === null) {
    throw new Error("useDecomposeQueue() must be used within a DecomposeQueueProvider");
  }
  return value;
}
