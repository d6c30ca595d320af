// The run queues of the analysis, one per provider, created on first use and
// re-tuned on every use so that a changed rate tier takes effect at once.

import { ipcCommands } from "../../../ipc/bindings.generated";
import { cancelOllamaVisionUnload, scheduleOllamaVisionUnload } from "../models";
import type { VisionProvider } from "../providers";
import { ProviderRunQueue, type QueueProfile, type RunQueueOptions } from "./runQueue";

export function queueProfileFor(provider: VisionProvider, geminiRateTier?: string | null): QueueProfile {
  switch (provider) {
    case "gemini":
      return geminiRateTier === "paid"
        ? { concurrency: 3, minIntervalMs: 0, retryNetworkErrors: true }
        : { concurrency: 2, minIntervalMs: 1500, retryNetworkErrors: true };
    case "openai":
    case "anthropic":
      return { concurrency: 3, minIntervalMs: 0, retryNetworkErrors: true };
    case "ollama":
      return { concurrency: 1, minIntervalMs: 0, retryNetworkErrors: false };
    case "custom":
      return { concurrency: 2, minIntervalMs: 0, retryNetworkErrors: false };
  }
}

async function readRateTier(): Promise<string | null> {
  try {
    const result = await ipcCommands.getAppSetting("gemini_rate_tier");
    return result.status === "ok" ? result.data : null;
  } catch {
    // An unreadable tier counts as the cautious free one.
    return null;
  }
}

export class RunQueueRegistry {
  private readonly queues = new Map<VisionProvider, ProviderRunQueue>();

  async queueFor(provider: VisionProvider): Promise<ProviderRunQueue> {
    const profile = queueProfileFor(provider, provider === "gemini" ? await readRateTier() : null);
    let queue = this.queues.get(provider);
    if (queue) {
      queue.setProfile(profile);
      return queue;
    }
    const options: RunQueueOptions =
      provider === "ollama" ? { onIdle: scheduleOllamaVisionUnload, onBusy: cancelOllamaVisionUnload } : {};
    queue = new ProviderRunQueue(profile, options);
    this.queues.set(provider, queue);
    return queue;
  }

  cancel(key: string): boolean {
    let any = false;
    for (const queue of this.queues.values()) any = queue.cancel(key) || any;
    return any;
  }

  cancelAll(): number {
    let count = 0;
    for (const queue of this.queues.values()) count += queue.cancelAll();
    return count;
  }
}
