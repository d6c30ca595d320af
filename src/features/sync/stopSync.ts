import { cancelSync } from "./runSync";

/** Stops the provider's running sync (the panel's and the page's stop button). */
export function stopSync(provider: string): Promise<void> {
  return cancelSync(provider);
}
