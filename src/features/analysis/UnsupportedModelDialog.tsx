import { interpolate, useDictionary } from "../../shared/i18n";
import { useAppNavigation } from "../../shared/navigation";
import { Modal } from "../../shared/ui";
import { openExternalUrl } from "../../shared/openExternal";
import { AI_PROVIDERS_TARGET } from "../preferences";
import { useDecomposeQueue } from "./DecomposeQueueProvider";
import { OLLAMA_VISION_FAMILIES } from "./ollama/catalog";

const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";

/** Shown when a local model could not be loaded at all, with the way out. */
export function UnsupportedModelDialog() {
  const { unsupportedModelDialogOpen, dismissUnsupportedModelDialog } = useDecomposeQueue();
  const { goToSettings } = useAppNavigation();
  const t = useDictionary();
  if (!unsupportedModelDialogOpen) return null;
  const texts = t.visionErrors;
  return (
    <Modal
      title={texts.unsupportedTitle}
      onCancel={dismissUnsupportedModelDialog}
      width={440}
      footer={
        <>
          <button type="button" className="icon-button" onClick={dismissUnsupportedModelDialog}>
            {texts.close}
          </button>
          <button type="button" className="icon-button" onClick={() => openExternalUrl(OLLAMA_DOWNLOAD_URL)}>
            {texts.updateOllama}
          </button>
          <button
            type="button"
            className="accent-glass-button"
            onClick={() => {
              dismissUnsupportedModelDialog();
              goToSettings(AI_PROVIDERS_TARGET);
            }}
          >
            {texts.viewVerifiedModels}
          </button>
        </>
      }
    >
      <p>{texts.unsupportedModel}</p>
      <p>{interpolate(texts.verifiedFamilies, { families: OLLAMA_VISION_FAMILIES.join(", ") })}</p>
    </Modal>
  );
}
