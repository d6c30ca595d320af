// Empties the drive's area for a forced upload. The salt stays: the key set-up
// of every device depends on it; so does the marker that tells other devices
// an overwrite is under way.

import { OVERWRITE_MARKER_NAME, SALT_OBJECT_NAME } from "../crypto";
import { DriveClearError, SyncAbortedError } from "../errors";
import type { SyncRunController } from "./controller";
import { classifySyncError, type SyncErrorClass } from "./errorClass";
import { DEFAULT_RETRY, withRetry } from "./retry";
import type { TransferContext } from "./types";

export async function clearDrive(
  context: Pick<TransferContext, "client" | "getAccessToken" | "sleep" | "random">,
  controller: SyncRunController,
  onProgress: (progress: { doneItems: number; totalItems: number }) => void = () => {},
  /**
   * Runs before each deletion and must succeed first: the run records its
   * progress through the host here, so that a page whose host has gone away
   * stops deleting instead of emptying the drive with no record of it.
   */
  beforeDelete: (progress: { doneItems: number; totalItems: number }) => Promise<void> = async () => {},
): Promise<number> {
  const token = await context.getAccessToken();
  const objects = (await context.client.listAllFiles(token)).filter(
    (object) => object.name !== SALT_OBJECT_NAME && object.name !== OVERWRITE_MARKER_NAME,
  );
  const totalItems = objects.length;
  let doneItems = 0;
  let next = 0;
  let failure: { error: unknown; errorClass: SyncErrorClass } | null = null;
  const sleep = context.sleep ?? ((ms: number) => controller.sleep(ms));
  const random = context.random ?? Math.random;
  const stopped = () => failure !== null || controller.isAborted();

  onProgress({ doneItems, totalItems });
  const worker = async () => {
    while (!stopped() && next < objects.length) {
      const object = objects[next]!;
      next += 1;
      try {
        await beforeDelete({ doneItems, totalItems });
        if (stopped()) break;
        await withRetry(
          async () => context.client.deleteFile(await context.getAccessToken(), object.id),
          { ...DEFAULT_RETRY, sleep, random, shouldStop: stopped },
        );
        doneItems += 1;
        onProgress({ doneItems, totalItems });
      } catch (error) {
        failure ??= { error, errorClass: classifySyncError(error) };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(3, objects.length)) }, worker));
  if (controller.isAborted()) throw new SyncAbortedError();
  if (failure) {
    const { error, errorClass } = failure;
    throw new DriveClearError(doneItems, totalItems, error, errorClass);
  }
  return doneItems;
}
