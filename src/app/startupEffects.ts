import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";

import { ipcCommands } from "../ipc/bindings.generated";
import { requestUnlock } from "../ipc/secureStorageUnlockState";
import { refreshModelLists } from "../features/analysis";
import { clearThumbnailFailures, listenThumbnailReady, SOURCE_IMAGES_ROOT } from "../features/library/data";
import {
  useApplyAccentColorSetting,
  useApplyTagColorModeSetting,
  useApplyThemeSetting,
} from "../features/preferences/appearance";
import { listenSafely } from "../shared/listenSafely";
import { afterVaultOpens } from "../shared/vaultOpening";

/** The start-up effects, each run once per mount. */
export function useStartupEffects(): void {
  const client = useQueryClient();

  useApplyThemeSetting();
  useApplyAccentColorSetting();
  useApplyTagColorModeSetting();

  useEffect(
    () =>
      listenSafely(() =>
        listenThumbnailReady((ids) => {
          // Cards whose thumbnail failed try again, and the image lists pick
          // up the new thumbnail paths (a thumbnail changes no tag count).
          clearThumbnailFailures(ids);
          void client.invalidateQueries({ queryKey: [SOURCE_IMAGES_ROOT] });
        }),
      ),
    [client],
  );

  // Background work that can wait until the vault has its first answers.
  useEffect(
    () =>
      afterVaultOpens(() => {
        ipcCommands.regenerateMissingThumbnails().then(
          (result) => {
            if (result.status === "error") {
              console.error("regenerateMissingThumbnails failed", result.error);
            }
          },
          (error: unknown) => console.error("regenerateMissingThumbnails failed", error),
        );
        try {
          refreshModelLists();
        } catch {
          // A background refresh; its failures do not matter here.
        }
        requestUnlock().catch((error: unknown) => {
          console.error("unlockSecureStorage failed", error);
        });
      }),
    [],
  );
}
