import { ipcCommands } from "../../ipc/bindings.generated";
import { syncRunRegistry } from "./syncRunRegistry";

/**
 * Stops the provider's running sync, and remembers when, so unfinished work
 * from before the stop is not resumed automatically at the next start.
 */
export async function stopSync(provider: string): Promise<void> {
  if (!syncRunRegistry.abort(provider)) return;
  try {
    await ipcCommands.setAppSetting(`sync_cancelled_at_${provider}`, new Date().toISOString());
  } catch {
    // The stop itself has happened; only the memory of it is lost.
  }
}
