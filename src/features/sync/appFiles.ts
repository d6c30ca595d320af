// Reads and writes files under the application-data directory through the
// shell's file access. Paths are relative to that directory.

import { invoke } from "../../ipc/bridge";

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error("The file access answered something that is not file content.");
}

/** The back end answers a failed file access with its error text. */
async function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

export async function readAppFile(path: string): Promise<Uint8Array> {
  return toBytes(await call<unknown>("plugin:fs|read_file", { path }));
}

/** Suffix of a download being written; never a name the image store uses. */
export const PARTIAL_SUFFIX = ".partial";

/**
 * Writes a file whole or not at all: the bytes go to a side file that then
 * replaces the target, so a failed write (a full disk, a stop) never leaves a
 * half-written copy in place of a good original.
 */
export async function writeAppFile(path: string, bytes: Uint8Array): Promise<void> {
  const slash = path.lastIndexOf("/");
  if (slash > 0) await call("plugin:fs|mkdir", { path: path.slice(0, slash), recursive: true });
  const partial = `${path}${PARTIAL_SUFFIX}`;
  try {
    await call("plugin:fs|write_file", { path: partial, data: bytes });
    await call("plugin:fs|rename", { oldPath: partial, newPath: path });
  } catch (error) {
    await call("plugin:fs|remove", { path: partial }).catch(() => undefined);
    throw error;
  }
}

/** Removes a folder and everything in it; a folder that is not there is fine. */
export async function removeAppFolder(path: string): Promise<void> {
  await call("plugin:fs|remove", { path, recursive: true }).catch(() => undefined);
}
