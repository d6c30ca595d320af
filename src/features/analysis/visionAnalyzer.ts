// The model call behind an analysis: prepare the image, ask the chosen
// provider for structured tags, and read its answer. The queue and the
// storage of results depend only on the `VisionAnalyzer` interface.

import type { ModelMessage } from "ai";
import type { z } from "zod";

import type { NewPromptChunk } from "../../ipc/bindings.generated";
import type { DeepenedTag } from "./chunkMerge";
import type { VisionProvider } from "./providers";
import { buildAnalysisPrompt, buildDeepenPrompt, decomposeUserMessages, deepenUserMessages } from "./prompts/analysisPrompts";
import { readDecomposeAnswer, readDeepenAnswer, type DecomposeObject } from "./prompts/answers";
import { categoryScopeForImage, includeTranslationsFor, readTagDensitySetting } from "./prompts/scope";
import { ANALYSIS_TAG_KEYS } from "./categories";
import { normalizeTagDensity } from "./prompts/vocabulary";
import { prepareVisionImage, type PreparedImage } from "./run/imagePreparation";
import { extractTokenUsage, type TokenUsage } from "./run/usage";
import { runVisionCall, type VisionCallOptions } from "./run/visionCall";
import type { VisionLanguageModel } from "./models";
import { loadAiSdk, type AiSdk } from "./sdk";

export type ModelUsage = TokenUsage;

export interface DecomposeAnswer {
  chunks: NewPromptChunk[];
  subjectType?: string | null;
  /** Inline translations of the tags; absent or null when none were asked for. */
  translations?: { tag: string; translation: string }[] | null;
  language?: string;
  usage: ModelUsage;
  modelName: string;
  durationMs: number;
}

export interface DeepenAnswer {
  tags: DeepenedTag[];
  language?: string;
  usage: ModelUsage;
  modelName: string;
  durationMs: number;
}

/** A call that was answered: what it cost, whether or not its answer could be used. */
export interface SpentCall {
  usage: ModelUsage;
  modelName: string;
  durationMs: number;
}

export interface AnalysisRequest {
  sourceImageId: string;
  imagePath: string;
  provider: VisionProvider;
  /**
   * Told of every call whose answer came back but could not be read as tags:
   * its tokens were billed all the same, and a fallback model or a retry may
   * follow before the request ends.
   */
  onUnreadableAnswer?: (spent: SpentCall) => void;
}

export interface VisionAnalyzer {
  decompose(request: AnalysisRequest, signal: AbortSignal): Promise<DecomposeAnswer>;
  deepen(
    request: AnalysisRequest & { category: string; existingTags: string[] },
    signal: AbortSignal,
  ): Promise<DeepenAnswer>;
}

export const UNREADABLE_ANSWER_MESSAGE =
  "The model's answer could not be read as tags. Nothing was changed. Try again, or choose another model in Settings.";

interface TimedObject<T> {
  object: T;
  usage: TokenUsage;
  modelName: string;
  durationMs: number;
}

async function askForObject<S extends z.ZodType>(
  provider: VisionProvider,
  schemaOf: (sdk: AiSdk) => S,
  system: string,
  messages: ModelMessage[],
  signal: AbortSignal,
  onUnreadableAnswer?: (spent: SpentCall) => void,
): Promise<TimedObject<z.infer<S>>> {
  const sdk = await loadAiSdk();
  const { generateText, NoObjectGeneratedError, Output } = sdk;
  const schema = schemaOf(sdk);
  return runVisionCall(
    provider,
    async (model: VisionLanguageModel, options: VisionCallOptions) => {
      const started = performance.now();
      try {
        const result = await generateText({
          model,
          system,
          messages,
          output: Output.object({ schema }),
          abortSignal: options.abortSignal,
          providerOptions: options.providerOptions,
          // The run queue retries; retries inside the SDK would hide the cause and double the wait.
          maxRetries: 0,
        });
        const durationMs = Math.round(performance.now() - started);
        return {
          object: result.output as z.infer<S>,
          usage: extractTokenUsage(result),
          modelName: options.modelId,
          durationMs,
        };
      } catch (error) {
        if (NoObjectGeneratedError.isInstance(error)) {
          onUnreadableAnswer?.({
            usage: extractTokenUsage({ usage: error.usage }),
            modelName: options.modelId,
            durationMs: Math.round(performance.now() - started),
          });
          throw new Error(UNREADABLE_ANSWER_MESSAGE, { cause: error });
        }
        throw error;
      }
    },
    signal,
  );
}

export function createVisionAnalyzer(prepareImage: (imagePath: string) => Promise<PreparedImage> = prepareVisionImage): VisionAnalyzer {
  return {
    async decompose(request, signal) {
      const image = await prepareImage(request.imagePath);
      const [keys, translation, density] = await Promise.all([
        categoryScopeForImage(request.sourceImageId),
        includeTranslationsFor(request.provider),
        readTagDensitySetting(),
      ]);
      const system = buildAnalysisPrompt({
        includeTranslations: translation.includeTagTranslations,
        language: translation.appLanguage,
        density: normalizeTagDensity(density),
        keys,
        forbidPlaceholders: request.provider === "ollama" || request.provider === "custom",
      });
      const answer = await askForObject(
        request.provider,
        (sdk) => sdk.decomposeSchema(keys),
        system,
        decomposeUserMessages(image),
        signal,
        request.onUnreadableAnswer,
      );
      const read = readDecomposeAnswer(
        answer.object as DecomposeObject,
        translation.includeTagTranslations,
        keys.length < ANALYSIS_TAG_KEYS.length,
      );
      return {
        chunks: read.chunks,
        subjectType: read.subjectType,
        translations: read.translations,
        language: translation.appLanguage,
        usage: answer.usage,
        modelName: answer.modelName,
        durationMs: answer.durationMs,
      };
    },

    async deepen(request, signal) {
      const image = await prepareImage(request.imagePath);
      const translation = await includeTranslationsFor(request.provider);
      const key = request.category.trim().toLowerCase();
      const system = buildDeepenPrompt(key, request.existingTags, {
        includeTranslations: translation.includeTagTranslations,
        language: translation.appLanguage,
      });
      const answer = await askForObject(
        request.provider,
        (sdk) => sdk.deepenSchema,
        system,
        deepenUserMessages(key, image),
        signal,
        request.onUnreadableAnswer,
      );
      return {
        tags: readDeepenAnswer(answer.object, translation.includeTagTranslations).tags,
        language: translation.appLanguage,
        usage: answer.usage,
        modelName: answer.modelName,
        durationMs: answer.durationMs,
      };
    },
  };
}

/** The analyzer of the running application. */
export const visionAnalyzer: VisionAnalyzer = createVisionAnalyzer();
