// Running one vision call on the chosen provider: cloud providers walk their
// model list with fallback, local and custom servers are called once.

import {
  CUSTOM_SERVER_PROVIDER_OPTIONS,
  cloudModelFactory,
  localVisionModel,
  providerOptionsFor,
  resolveCloudModels,
  type ModelProviderOptions,
  type ThinkingLevel,
  type VisionLanguageModel,
} from "../models";
import { isCloudVisionProvider, type VisionProvider } from "../providers";
import { attachModelsTried, runWithModelFallback } from "./modelFallback";

export interface VisionCallOptions {
  abortSignal: AbortSignal;
  providerOptions?: ModelProviderOptions;
  thinking?: ThinkingLevel;
  /** The model id the call goes to, as the usage record names it. */
  modelId: string;
}

export type VisionCall<T> = (model: VisionLanguageModel, options: VisionCallOptions) => Promise<T>;

/** A signal that fires as soon as any of the given ones does. */
export function anySignal(signals: readonly AbortSignal[]): AbortSignal {
  const controller = new AbortController();
  for (const signal of signals) {
    if (signal.aborted) {
      controller.abort(signal.reason);
      return controller.signal;
    }
  }
  const onAbort = (event: Event) => {
    controller.abort((event.target as AbortSignal).reason);
    for (const signal of signals) signal.removeEventListener("abort", onAbort);
  };
  for (const signal of signals) signal.addEventListener("abort", onAbort, { once: true });
  return controller.signal;
}

function modelIdOf(model: VisionLanguageModel, fallback: string): string {
  const id = (model as { modelId?: unknown }).modelId;
  return typeof id === "string" && id !== "" ? id : fallback;
}

export async function runVisionCall<T>(
  provider: VisionProvider,
  call: VisionCall<T>,
  cancelSignal: AbortSignal,
): Promise<T> {
  if (isCloudVisionProvider(provider)) {
    const resolved = await resolveCloudModels(provider);
    const providerOptions = providerOptionsFor(provider, resolved.thinking);
    return runWithModelFallback(
      resolved.modelIds,
      async (modelId, timeoutSignal) =>
        call(await cloudModelFactory(provider, resolved.apiKey, modelId, resolved.apiHost), {
          abortSignal: anySignal([timeoutSignal, cancelSignal]),
          providerOptions,
          thinking: resolved.thinking,
          modelId,
        }),
      { cancelSignal },
    );
  }
  // A local model may need minutes to load; only the user's cancel ends the wait.
  const model = await localVisionModel(provider);
  const modelId = modelIdOf(model, provider);
  try {
    return await call(model, {
      abortSignal: cancelSignal,
      providerOptions: provider === "custom" ? CUSTOM_SERVER_PROVIDER_OPTIONS : undefined,
      modelId,
    });
  } catch (error) {
    throw attachModelsTried(error, [modelId]);
  }
}
