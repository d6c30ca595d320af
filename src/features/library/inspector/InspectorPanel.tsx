import { useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "../../../shared/i18n";
import { DemoBadge, DemoTips } from "../demo/DemoCard";
import { TrashIcon } from "../../../shared/ui/Icon";
import { isCommitEnter } from "../../../shared/ui/keys";
import { Select } from "../../../shared/ui/Select";
import { useToast } from "../../../shared/ui/toast";
import { VirtualScrollbar } from "../../../shared/ui/VirtualScrollbar";
import { assetUrl } from "../../../ipc/bridge";
import { userFacingErrorText } from "../../../ipc/errorText";
import { useVisionProviderSetting } from "../../preferences";
import {
  useAttachPersona,
  useDetachPersona,
  useImageMappings,
  usePersonas,
  useRenameSourceImage,
  useSetSubjectType,
  useSourceImage,
} from "../data/hooks";
import { DeleteImageDialog } from "../gallery/DeleteImageDialog";
import { PictureIcon } from "../gallery/EmptyVaultState";
import { isPastDecodeLimit, pixelSizeText } from "../../../shared/decodeLimit";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { SUBJECT_TYPES, subjectTypeInfo, UNCLASSIFIED_INFO } from "../tags/subjectTypes";
import { useFilterState } from "../vault/FilterProvider";
import { ChunkPanel } from "./ChunkPanel";
import { ImageZoomViewer } from "./ImageZoomViewer";
import { formatStoredTime, isDemoMetadata, linkedPersonaIds } from "./inspectorFormat";

export interface InspectorPanelProps {
  sourceImageId: string;
  imagePath: string;
  originalName: string | null;
  contextPersonaId: string | null;
  onClose: () => void;
}

const SUBJECT_OPTIONS = [
  { value: "", label: UNCLASSIFIED_INFO.label },
  ...SUBJECT_TYPES.map((type) => ({ value: type.id, label: type.label })),
];


/**
 * The original under the zoom viewer, once the row says how large it is: one
 * past the pixel limit is never loaded; its thumbnail stands in when there is
 * one, else a placeholder with its size.
 */
function InspectorPicture({
  image,
  loading,
  imagePath,
  sourceImageId,
}: {
  image: SourceImage | null;
  loading: boolean;
  imagePath: string;
  sourceImageId: string;
}) {
  if (loading) return <div className="zoom-viewer" aria-busy="true" />;
  if (image && !isPastDecodeLimit(image.width, image.height))
    return <ImageZoomViewer src={assetUrl(imagePath)} alt="reference" resetKey={sourceImageId} />;
  if (image?.thumbnailLocalPath)
    return <ImageZoomViewer src={assetUrl(image.thumbnailLocalPath)} alt="reference" resetKey={sourceImageId} />;
  return (
    <div className="zoom-viewer">
      <div className="zoom-viewer-frame inspector-preview-box" role="img" aria-label="Preview unavailable">
        <PictureIcon size={32} />
        <span>Preview unavailable</span>
        {image && <span className="inspector-preview-size">{pixelSizeText(image.width!, image.height!)}</span>}
      </div>
    </div>
  );
}

function Saving() {
  return <span className="inspector-spinner" role="status" aria-label="Saving" />;
}

/** The inspector's two columns for one image. */
export function InspectorPanel({ sourceImageId, imagePath, originalName, contextPersonaId, onClose }: InspectorPanelProps) {
  const { t } = useI18n();
  const { showToast } = useToast();
  const filters = useFilterState();
  const provider = useVisionProviderSetting().data ?? "gemini";
  const image = useSourceImage(sourceImageId);
  const mappings = useImageMappings(sourceImageId, true);
  const personas = usePersonas();
  const rename = useRenameSourceImage();
  const setSubjectType = useSetSubjectType();
  const attach = useAttachPersona();
  const detach = useDetachPersona();
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [savingPersona, setSavingPersona] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [typedName, setTypedName] = useState(originalName ?? "");
  const [savedName, setSavedName] = useState(originalName ?? "");
  const [renameError, setRenameError] = useState<string | null>(null);
  const discardRename = useRef(false);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const detail = image.data ?? null;
  const metadata = detail?.metadata ?? null;
  const isDemo = isDemoMetadata(metadata);
  const personaList = personas.data ?? [];
  const linked = linkedPersonaIds(personaList, mappings.data ?? []);
  const personaValue = linked[0] ?? "";
  const subjectValue = detail?.subjectType ?? "";
  const subjectIcon = subjectTypeInfo(subjectValue)?.Icon ?? UNCLASSIFIED_INFO.Icon;

  const finishRename = async () => {
    setRenaming(false);
    if (discardRename.current) {
      discardRename.current = false;
      setTypedName(savedName);
      return;
    }
    const next = typedName.trim();
    if (next === "" || next === savedName) {
      setTypedName(savedName);
      return;
    }
    setRenameError(null);
    try {
      await rename.mutateAsync({ id: sourceImageId, originalName: next });
      setSavedName(next);
      setTypedName(next);
    } catch (error) {
      setRenameError(userFacingErrorText(error));
    }
  };

  const onRenameKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isCommitEnter(event)) {
      event.preventDefault();
      event.currentTarget.blur();
    } else if (event.key === "Escape") {
      discardRename.current = true;
    }
  };

  const changeSubjectType = (value: string) => {
    setSubjectType.mutate(
      { id: sourceImageId, subjectType: value === "" ? null : value },
      {
        onSuccess: () => showToast(t.imageToasts.categoryUpdated, "success"),
        onError: (error) => {
          console.error("Failed to update subject type:", error);
          showToast(t.imageToasts.categoryUpdateFailed, "error");
        },
      },
    );
  };

  const changePersona = async (value: string) => {
    setSavingPersona(true);
    try {
      for (const personaId of linked) {
        if (personaId !== value) await detach.mutateAsync({ personaId, sourceImageId });
      }
      if (value !== "") await attach.mutateAsync({ personaId: value, sourceImageId });
      showToast(t.imageToasts.personaUpdated, "success");
    } catch (error) {
      console.error("Failed to update persona link:", error);
      showToast(t.imageToasts.personaUpdateFailed, "error");
    } finally {
      setSavingPersona(false);
    }
  };

  const SubjectIcon = subjectIcon;

  return (
    <div className="inspector-panel">
      <div className="inspector-left">
        <InspectorPicture
          image={detail}
          loading={image.isPending}
          imagePath={imagePath}
          sourceImageId={sourceImageId}
        />
        <div className="inspector-meta">
          {detail && <span className="inspector-time">{formatStoredTime(detail.createdAt)}</span>}
          {isDemo && <DemoBadge placement="inline" />}
        </div>
        {renaming ? (
          <input
            className="inspector-name-input"
            autoFocus
            aria-label="Image name"
            value={typedName}
            onChange={(event) => setTypedName(event.target.value)}
            onKeyDown={onRenameKeyDown}
            onBlur={() => void finishRename()}
          />
        ) : (
          <button
            type="button"
            className="inspector-name"
            title="Click to rename"
            onClick={() => {
              setTypedName(savedName);
              setRenaming(true);
            }}
          >
            {savedName.trim() === "" ? "Untitled" : savedName}
          </button>
        )}
        {renameError && (
          <p role="alert" className="inspector-error">
            {renameError}
          </p>
        )}
      </div>

      <div className="inspector-right-wrap">
        <div ref={scrollRef} className="inspector-right">
          <div className="inspector-row">
            <SubjectIcon size={16} />
            <Select
              value={subjectValue}
              options={SUBJECT_OPTIONS}
              disabled={setSubjectType.isPending || image.isPending}
              aria-label="Subject type"
              onChange={changeSubjectType}
            />
            {setSubjectType.isPending && <Saving />}
          </div>

          <section className="inspector-section">
            <h3 className="inspector-section-title">Persona</h3>
            <div className="inspector-row">
              <Select
                fullWidth
                value={personaValue}
                options={[
                  { value: "", label: "No persona (Inbox)" },
                  ...personaList.map((persona) => ({ value: persona.id, label: persona.name })),
                ]}
                disabled={savingPersona}
                aria-label="Persona"
                onChange={(value) => void changePersona(value)}
              />
              {savingPersona && <Saving />}
            </div>
          </section>

          <section className="inspector-section">
            <h3 className="inspector-section-title">Decompose</h3>
            <ChunkPanel
              key={sourceImageId}
              sourceImageId={sourceImageId}
              imagePath={imagePath}
              provider={provider}
              onTagClick={filters.toggleTag}
            />
          </section>

          {isDemo && <DemoTips metadata={metadata} />}

          <hr className="inspector-rule" />
          <button
            type="button"
            className="inspector-delete"
            title="Delete image"
            aria-label="Delete image"
            onClick={() => setDeleteOpen(true)}
          >
            <TrashIcon size={16} />
          </button>
        </div>
        <VirtualScrollbar targetRef={scrollRef} />
      </div>

      {deleteOpen && (
        <DeleteImageDialog
          imageId={sourceImageId}
          isDemo={isDemo}
          contextPersonaId={contextPersonaId}
          onCancel={() => setDeleteOpen(false)}
          onDone={() => {
            setDeleteOpen(false);
            onClose();
          }}
        />
      )}
    </div>
  );
}
