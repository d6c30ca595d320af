export type AiSdk = typeof import("./parts");

let loading: Promise<AiSdk> | null = null;

/**
 * The AI SDK, fetched and run on first use and kept afterwards. A failed load
 * (the app's files replaced underneath a long-running page) is tried again on
 * the next call instead of being remembered.
 */
export function loadAiSdk(): Promise<AiSdk> {
  loading ??= import("./parts").catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
