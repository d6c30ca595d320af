import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { useQueryClient } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { useDecomposeQueue } from "../analysis";
import { recordUsageInBackground } from "../analysis";
import { useAppSetting } from "../preferences";
import {
  normalizeTranslationLanguage,
  translationLanguageEnglishName,
} from "../preferences";
import { readTranslationSettings, translateTags, translationChatModel, translationServerReady } from "./chatTranslation";
import { lookupStaticTranslation, withDemoTranslations } from "./tagTranslations";
import { effectiveTranslationModel, normalizeTranslationProvider } from "./providers";
import { TranslationBreaker, TranslationConnectionError } from "./translationBreaker";
import {
  BackgroundTranslationQueue,
  INITIAL_BACKGROUND_STATE,
  type BackgroundTranslationState,
  type BackgroundTranslationStatus,
} from "./translationQueue";

export { INITIAL_BACKGROUND_STATE, type BackgroundTranslationState, type BackgroundTranslationStatus };

export interface BackgroundTranslationValue {
  state: BackgroundTranslationState;
  pause: () => void;
  resume: () => void;
  refresh: () => void;
  retryFailed: () => void;
}

export interface TagTranslationsValue {
  /** Tag key (trimmed, lower-cased English tag) → its translation in the tag-translation language. */
  translations: ReadonlyMap<string, string>;
  /** The tag-translation language in use ("en" means tags are not translated). */
  language: string;
  reconcileTranslations: (tags: readonly string[]) => void;
  saveManualTranslation: (tagKey: string, text: string) => Promise<void>;
  resetTranslation: (tagKey: string) => Promise<void>;
  revertManualTranslation: (tagKey: string) => Promise<{ translatedText: string; source: string } | null>;
}

const TranslationsContext = createContext<TagTranslationsValue | null>(null);
const BackgroundContext = createContext<BackgroundTranslationValue | null>(null);

const FLUSH_DELAY_MS = 800;

export { TranslationConnectionError };

// Page-wide reload signal: after a sync pull, the stored translations may have changed.
const reloadListeners = new Set<() => void>();

export function addTranslationReloadListener(listener: () => void): () => void {
  reloadListeners.add(listener);
  return () => {
    reloadListeners.delete(listener);
  };
}

export function reloadTranslations(): void {
  for (const listener of [...reloadListeners]) listener();
}

const keyOf = (tag: string) => tag.trim().toLowerCase();

async function readCached(keys: string[], language: string): Promise<Map<string, { text: string; source: string }>> {
  const rows = unwrapCommandResult(await ipcCommands.getCachedTagTranslations(keys, language));
  const found = new Map<string, { text: string; source: string }>();
  for (const row of rows) {
    if (row.translatedText.trim() !== "") found.set(keyOf(row.tagEn), { text: row.translatedText, source: row.source });
  }
  return found;
}

export function TagTranslationProvider({ children }: { children: ReactNode }) {
  const { tasks, lastDecomposedTags } = useDecomposeQueue();
  const languageSetting = useAppSetting("app_language");
  const enabledSetting = useAppSetting("enable_local_translation").data;
  const engine = normalizeTranslationProvider(useAppSetting("translation_provider").data);
  const ollamaModel = useAppSetting("ollama_translation_model").data;
  const customModel = useAppSetting("translation_custom_model").data;

  const language = languageSetting.isSuccess ? normalizeTranslationLanguage(languageSetting.data) : null;
  const enabled = enabledSetting === "true";
  const model = effectiveTranslationModel(engine, ollamaModel, customModel);

  const queryClient = useQueryClient();
  const [live, setLive] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [breaker] = useState(() => new TranslationBreaker());
  const languageRef = useRef<string | null>(language);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const inFlight = useRef(new Set<string>());
  const pendingLookup = useRef(new Set<string>());
  const requested = useRef(new Set<string>());
  const liveRef = useRef(live);
  const flushTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const putLive = useCallback((change: (draft: Map<string, string>) => void) => {
    const next = new Map(liveRef.current);
    change(next);
    liveRef.current = next;
    setLive(next);
  }, []);

  const [queue] = useState(
    () =>
      new BackgroundTranslationQueue({
        fetchBacklog: async (lang, exclude, limit) =>
          unwrapCommandResult(await ipcCommands.getUntranslatedTagBacklog(lang, exclude, limit)),
        resolveStatic: lookupStaticTranslation,
        purgeInvalid: async (lang) => unwrapCommandResult(await ipcCommands.purgeInvalidTagTranslations(lang)),
        claimedKeys: () => new Set([...inFlight.current, ...pendingLookup.current]),
        restingKeys: () => breaker.restingKeys(),
        canTranslateNow: async () => {
          if (breaker.isOpen()) return false;
          try {
            return await translationServerReady();
          } catch (error) {
            // Settings that cannot be read now count as "not reachable"; the queue tries again later.
            console.warn("Could not check the translation server:", error);
            return false;
          }
        },
        translateBatch: async (keys, lang, modelName) => {
          for (const key of keys) inFlight.current.add(key);
          try {
            let translations: Map<string, string>;
            try {
              const { provider, model } = await translationChatModel(modelName, await readTranslationSettings());
              const answer = await translateTags(model, keys, translationLanguageEnglishName(lang), lang);
              const log = {
                provider,
                modelName,
                feature: "translate",
                sourceImageId: null,
                promptTokens: answer.usage.inputTokens,
                completionTokens: answer.usage.outputTokens,
                totalTokens: answer.usage.totalTokens,
                durationMs: answer.durationMs,
              };
              recordUsageInBackground(log, queryClient);
              translations = answer.translations;
            } catch (error) {
              console.warn("Failed to translate a batch of tags:", error);
              breaker.recordFailure(keys, modelName);
              throw new TranslationConnectionError({ cause: error });
            }
            if (translations.size > 0) {
              breaker.recordSuccess();
              if (lang === languageRef.current) {
                putLive((draft) => {
                  for (const [key, text] of translations) draft.set(key, text);
                });
              }
              const rows = [...translations].map(([tagEn, translatedText]) => ({
                tagEn,
                language: lang,
                translatedText,
                source: "local_llm",
              }));
              try {
                unwrapCommandResult(await ipcCommands.saveTagTranslations(rows));
              } catch (error) {
                console.warn("Failed to persist a batch of tag translations:", error);
              }
            }
            return translations;
          } finally {
            for (const key of keys) inFlight.current.delete(key);
          }
        },
        onResolved: (translations, how, lang) => {
          if (how === "static") {
            const rows = [...translations].map(([tagEn, translatedText]) => ({
              tagEn,
              language: lang,
              translatedText,
              source: "dictionary",
            }));
            void ipcCommands
              .saveTagTranslations(rows)
              .then((result) => {
                if (result.status === "error") console.warn("Failed to save dictionary translations:", result.error);
              })
              .catch((error) => console.warn("Failed to save dictionary translations:", error));
          }
          if (lang !== languageRef.current) return;
          putLive((draft) => {
            for (const [key, text] of translations) draft.set(key, text);
          });
        },
      }),
  );
  const queueState = useSyncExternalStore(
    useCallback((listener) => queue.subscribe(listener), [queue]),
    () => queue.getState(),
  );

  useEffect(() => {
    queue.start();
    return () => queue.stop();
  }, [queue]);

  useEffect(() => {
    queue.configure({ enabled, model, language: language === "en" ? null : language });
  }, [queue, enabled, model, language]);

  const visionBusy = useMemo(
    () => [...tasks.values()].some((task) => task.status === "pending" || task.status === "processing"),
    [tasks],
  );
  useEffect(() => queue.setVisionBusy(visionBusy), [queue, visionBusy]);

  const flush = useCallback(() => {
    flushTimer.current = null;
    const keys = [...pendingLookup.current];
    pendingLookup.current.clear();
    const lang = languageRef.current;
    const release = (list: readonly string[]) => list.forEach((key) => inFlight.current.delete(key));
    const ready = keys.filter((key) => !breaker.isCoolingDown(key));
    if (!enabledRef.current || breaker.isOpen() || ready.length === 0 || lang === null) {
      release(keys);
      return;
    }
    // Keys resting after a failed call are let go rather than kept claimed: a
    // claimed key would be hidden from the queue's backlog for the rest of the
    // session, while a released one comes back once its rest is over.
    release(keys.filter((key) => breaker.isCoolingDown(key)));
    if (lang === "en") {
      release(ready);
      return;
    }
    const taken = new Set(queue.prioritize(ready, lang));
    release(ready.filter((key) => !taken.has(key)));
  }, [queue, breaker]);

  const reconcileTranslations = useCallback(
    (tags: readonly string[]) => {
      const keys = [...new Set(tags.map(keyOf).filter((key) => key !== ""))];
      for (const key of keys) requested.current.add(key);
      const lang = languageRef.current;
      if (lang === null || lang === "en") return;
      const fresh = keys.filter((key) => !liveRef.current.has(key) && !inFlight.current.has(key));
      if (fresh.length === 0) return;
      for (const key of fresh) inFlight.current.add(key);
      void (async () => {
        let remaining = fresh;
        try {
          const found = await readCached(fresh, lang);
          if (languageRef.current !== lang) return;
          if (found.size > 0) {
            putLive((draft) => {
              for (const [key, row] of found) draft.set(key, row.text);
            });
          }
          remaining = fresh.filter((key) => !found.has(key));
        } catch (error) {
          console.warn("Failed to check the tag-translation cache:", error);
        }
        if (languageRef.current !== lang) return;
        const known = new Map<string, string>();
        for (const key of remaining) {
          const text = lookupStaticTranslation(key, lang);
          if (text !== null) known.set(key, text);
        }
        if (known.size > 0) {
          putLive((draft) => {
            for (const [key, text] of known) draft.set(key, text);
          });
          remaining = remaining.filter((key) => !known.has(key));
        }
        for (const key of fresh) if (!remaining.includes(key)) inFlight.current.delete(key);
        for (const key of remaining) pendingLookup.current.add(key);
        if (flushTimer.current !== null) clearTimeout(flushTimer.current);
        flushTimer.current = setTimeout(flush, FLUSH_DELAY_MS);
      })();
    },
    [flush, putLive],
  );

  // A new language: start over with the tags on screen, in the new language.
  useEffect(() => {
    const previous = languageRef.current;
    languageRef.current = language;
    if (previous === language || language === null) return;
    const keys = [...new Set([...liveRef.current.keys(), ...requested.current])];
    liveRef.current = new Map();
    setLive(liveRef.current);
    inFlight.current.clear();
    pendingLookup.current.clear();
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
    flushTimer.current = null;
    reconcileTranslations(keys);
  }, [language, reconcileTranslations]);

  useEffect(() => () => {
    if (flushTimer.current !== null) clearTimeout(flushTimer.current);
  }, []);

  // Fresh analysis results: translate their tags, and let the queue look again.
  useEffect(() => {
    if (!lastDecomposedTags) return;
    reconcileTranslations(lastDecomposedTags.tags);
    queue.notifyNewTags();
  }, [lastDecomposedTags, queue, reconcileTranslations]);

  useEffect(
    () =>
      addTranslationReloadListener(() => {
        const lang = languageRef.current;
        if (lang === null || lang === "en") return;
        const keys = [...new Set([...liveRef.current.keys(), ...requested.current])];
        if (keys.length === 0) {
          queue.refresh();
          return;
        }
        readCached(keys, lang)
          .then((found) => {
            if (languageRef.current !== lang) return;
            putLive((draft) => {
              for (const key of keys) {
                const row = found.get(key);
                if (row) draft.set(key, row.text);
                else if (lookupStaticTranslation(key, lang) === null) draft.delete(key);
              }
            });
            queue.refresh();
          })
          .catch((error) => console.warn("Failed to reload tag translations:", error));
      }),
    [putLive, queue],
  );

  const currentLanguage = useCallback(() => languageRef.current ?? "ko", []);

  const saveManualTranslation = useCallback(
    async (tagKey: string, text: string) => {
      const trimmed = text.trim();
      if (trimmed === "") throw new Error("A translation can't be empty");
      const key = keyOf(tagKey);
      const lang = currentLanguage();
      unwrapCommandResult(
        await ipcCommands.saveTagTranslations([{ tagEn: key, language: lang, translatedText: trimmed, source: "manual" }]),
      );
      if (languageRef.current === lang) putLive((draft) => draft.set(key, trimmed));
    },
    [currentLanguage, putLive],
  );

  const resetTranslation = useCallback(
    async (tagKey: string) => {
      const key = keyOf(tagKey);
      const lang = currentLanguage();
      unwrapCommandResult(await ipcCommands.deleteTagTranslation(key, lang));
      putLive((draft) => draft.delete(key));
      queue.requeue([key], lang);
    },
    [currentLanguage, putLive, queue],
  );

  const revertManualTranslation = useCallback(
    async (tagKey: string) => {
      const key = keyOf(tagKey);
      const lang = currentLanguage();
      const restored = unwrapCommandResult(await ipcCommands.revertManualTagTranslation(key, lang));
      if (!restored) return null;
      const row = (await readCached([key], lang)).get(key);
      if (!row) return null;
      if (languageRef.current === lang) putLive((draft) => draft.set(key, row.text));
      return { translatedText: row.text, source: row.source };
    },
    [currentLanguage, putLive],
  );

  // The demo card's built-in translations follow a language the user chose:
  // before one is stored (a first start, behind the welcome dialog) they stay off.
  const chosenLanguage = languageSetting.data ? language : null;
  const shown = useMemo(() => withDemoTranslations(live, chosenLanguage ?? ""), [live, chosenLanguage]);

  const translationsValue = useMemo<TagTranslationsValue>(
    () => ({
      translations: shown,
      language: language ?? "ko",
      reconcileTranslations,
      saveManualTranslation,
      resetTranslation,
      revertManualTranslation,
    }),
    [shown, language, reconcileTranslations, saveManualTranslation, resetTranslation, revertManualTranslation],
  );

  const backgroundValue = useMemo<BackgroundTranslationValue>(
    () => ({
      state: queueState,
      pause: () => queue.pause(),
      resume: () => queue.resume(),
      refresh: () => queue.refresh(),
      retryFailed: () => queue.retryFailed(),
    }),
    [queue, queueState],
  );

  return (
    <TranslationsContext.Provider value={translationsValue}>
      <BackgroundContext.Provider value={backgroundValue}>{children}</BackgroundContext.Provider>
    </TranslationsContext.Provider>
  );
}

export function useTagTranslations(): TagTranslationsValue {
  const value = useContext(TranslationsContext);
  if (value === null) {
    throw new Error("useTagTranslations() must be used within a TagTranslationProvider");
  }
  return value;
}

export function useBackgroundTranslation(): BackgroundTranslationValue {
  const value = useContext(BackgroundContext);
  if (value === null) {
    throw new Error("useBackgroundTranslation() must be used within a TagTranslationProvider");
  }
  return value;
}
