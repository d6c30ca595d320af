// Opens an address in the user's default browser through the shell's opener.
import { invoke } from "../ipc/bridge";

export function openExternalUrl(url: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error: unknown) => {
    console.error("openExternalUrl failed", error);
  });
}
