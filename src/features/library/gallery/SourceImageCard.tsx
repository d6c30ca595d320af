import { useRef, useState, type CSSProperties } from "react";
import { useI18n } from "../../../shared/i18n";
import { assetUrl } from "../../../ipc/bridge";
import type { SourceImage } from "../../../ipc/bindings.generated";
import type { CardViewMode } from "../../preferences";
import { useDecomposeQueue } from "../../analysis";
import { markThumbnailFailed, useThumbnailFailed } from "../data";
import { isPastDecodeLimit, pixelSizeText } from "../../../shared/decodeLimit";
import { useRecentlyAdded } from "../import/RecentlyAddedProvider";
import { isKnownSubjectType, subjectTypeInfo } from "../tags/subjectTypes";
import {
  formatCardDate,
  isTooLargeForPreview,
  megabytesText,
  tagCountText,
} from "./cardText";
import { DeleteImageDialog } from "./DeleteImageDialog";
import { PictureIcon } from "./EmptyVaultState";
import { useInspector } from "./InspectorProvider";
import { aspectRatioOf } from "./layout";
import "./gallery.css";

export interface SourceImageCardProps {
  image: SourceImage;
  contextPersonaId?: string | null;
  tags?: readonly string[] | null;
  linkedPersonaNames?: readonly string[] | null;
  cardViewMode: CardViewMode;
}

const HOVER_TAGS = 4;

export function SourceImageCard({
  image,
  contextPersonaId = null,
  tags,
  linkedPersonaNames,
  cardViewMode,
}: SourceImageCardProps) {
  const { t, locale } = useI18n();
  const { openInspector } = useInspector();
  const { recentlyAddedIds } = useRecentlyAdded();
  const { tasks } = useDecomposeQueue();
  const thumbnailFailed = useThumbnailFailed(image.id);
  const [hovered, setHovered] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // The original that failed to load here (it cannot be decoded, and the
  // host could not make a thumbnail of it either): shown as unavailable
  // rather than as a broken picture.
  const [brokenOriginal, setBrokenOriginal] = useState<string | null>(null);
  const cardRef = useRef<HTMLDivElement | null>(null);

  // The dialog lies over the card, so the pointer leaving the card went
  // unseen: on closing, the hover look follows where the pointer is now.
  const closeDeleteDialog = () => {
    setDeleting(false);
    setHovered(cardRef.current?.matches(":hover") ?? false);
  };

  const ratio = aspectRatioOf(image.width, image.height);
  const useThumbnail = !!image.thumbnailLocalPath && !thumbnailFailed;
  // Without a thumbnail the card would load the original: not one past the
  // pixel limit, however small its file.
  const pastDecodeLimit = isPastDecodeLimit(image.width, image.height);
  const tooLarge = isTooLargeForPreview(image.fileSizeBytes);
  const originalBroken = !useThumbnail && brokenOriginal === image.imageLocalPath;
  const showBox = !useThumbnail && (pastDecodeLimit || tooLarge || originalBroken);
  const source = useThumbnail ? image.thumbnailLocalPath! : image.imageLocalPath;
  const name = image.originalName || "Untitled";
  const tagList = tags ?? [];
  const names = linkedPersonaNames ?? [];
  const task = tasks.get(image.id);
  const analyzing = task?.status === "pending" || task?.status === "processing";
  const detailed = cardViewMode === "detailed";
  const subject = isKnownSubjectType(image.subjectType) ? subjectTypeInfo(image.subjectType) : undefined;

  const open = () =>
    openInspector({
      sourceImageId: image.id,
      imagePath: image.imageLocalPath,
      originalName: image.originalName,
      contextPersonaId,
    });

  const date = formatCardDate(image.createdAt, locale);
  const pictureStyle: CSSProperties = { aspectRatio: String(ratio) };

  return (
    <div
      ref={cardRef}
      className="image-card"
      data-recent={recentlyAddedIds.has(image.id) ? "true" : undefined}
      data-hovered={hovered ? "true" : undefined}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div className="image-card__picture" style={pictureStyle}>
        {showBox ? (
          <button type="button" className="image-card__preview-box" onClick={open}>
            <PictureIcon size={24} />
            <span>Preview unavailable</span>
            {(pastDecodeLimit || tooLarge) && (
              <span className="image-card__preview-size">
                {pastDecodeLimit ? pixelSizeText(image.width!, image.height!) : megabytesText(image.fileSizeBytes!)}
              </span>
            )}
          </button>
        ) : (
          <img
            key={source}
            className="image-card__img"
            src={assetUrl(source)}
            alt={image.originalName || "reference"}
            decoding="async"
            // The browser holds a few connections to the host: a screen of
            // pictures must not keep the commands waiting behind them.
            fetchPriority="low"
            draggable={false}
            onClick={open}
            onError={
              useThumbnail ? () => markThumbnailFailed(image.id) : () => setBrokenOriginal(image.imageLocalPath)
            }
          />
        )}

        <div className="image-card__overlay" aria-hidden={!hovered}>
          {detailed ? (
            <>
              <span className="image-card__personas" style={{ top: image.isDemo ? 32 : 6 }}>
                {names.length > 0 ? names.join(", ") : "Not linked to any persona"}
              </span>
              <div className="image-card__overlay-bottom">
                {subject && (
                  <span className="image-card__subject">
                    <subject.Icon size={12} />
                    {subject.label}
                  </span>
                )}
                {tagList.length > 0 && (
                  <span className="image-card__tags">
                    {tagList.slice(0, HOVER_TAGS).map((tag) => (
                      <span key={tag} className="image-card__tag">
                        {tag}
                      </span>
                    ))}
                    {tagList.length > HOVER_TAGS && (
                      <span className="image-card__tag image-card__tag--more">+{tagList.length - HOVER_TAGS}</span>
                    )}
                  </span>
                )}
              </div>
            </>
          ) : (
            <div className="image-card__overlay-bottom image-card__overlay-bottom--centred">
              {!contextPersonaId && names.length > 0 && (
                <span className="image-card__minimal-personas">{names.join(", ")}</span>
              )}
              <span className="image-card__minimal-name">{name}</span>
              <span className="image-card__minimal-count">{tagCountText(tagList.length)}</span>
            </div>
          )}
        </div>

        {image.isDemo && (
          <span
            className="image-card__demo"
            role="note"
            aria-label={t.onboarding.demo.badgeLabel}
            aria-description={t.onboarding.demo.tooltip}
            title={t.onboarding.demo.tooltip}
          >
            {t.onboarding.demo.badge}
          </span>
        )}
        {analyzing && (
          <span className="image-card__analyzing" title="Analyzing in the background">
            <span className="image-card__spinner" />
          </span>
        )}
        <button
          type="button"
          className="image-card__delete"
          title="Delete image"
          aria-label="Delete image"
          onClick={(event) => {
            event.stopPropagation();
            setDeleting(true);
          }}
        >
          ×
        </button>
      </div>

      {detailed && (
        <div className="image-card__chrome" onClick={open}>
          <span className="image-card__name">{name}</span>
          <span className="image-card__meta">
            {date ? `${date} · ` : ""}
            {tagCountText(tagList.length)}
          </span>
        </div>
      )}

      {deleting && (
        <DeleteImageDialog
          imageId={image.id}
          isDemo={image.isDemo}
          contextPersonaId={contextPersonaId}
          onCancel={closeDeleteDialog}
          onDone={closeDeleteDialog}
        />
      )}
    </div>
  );
}
