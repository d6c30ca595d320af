import { useEffect, useMemo, useRef, useState } from "react";
import { interpolate, useI18n } from "../../../shared/i18n";
import { CheckIcon, CopyIcon, PencilIcon } from "../../../shared/ui/Icon";
import { useCopyFeedback } from "../../../shared/ui/useCopyFeedback";
import { ANALYSIS_TAG_KEYS, categoryLabel } from "../../analysis";
import { splitChunkTags } from "../../analysis";
import { useDefaultOnFlag } from "../../preferences";
import { useTagTranslations } from "../../translation";
import { usePromptBasket } from "../basket/PromptBasketProvider";
import { CategoryLabel } from "../tags/CategoryLabel";
import { TagPill } from "../tags/TagPill";

export const DEEPEN_MIN_TAGS = 5;
export const DEEPEN_MAX_TAGS = 10;

export interface ChunkEditorProps {
  chunk: { id: string; category: string; text: string };
  onTagClick: (tag: string) => void;
  onCommit: (id: string, text: string) => void;
  disabled: boolean;
  onDeepen?: (category: string) => void;
}

const ANALYSIS_KEYS = new Set<string>(ANALYSIS_TAG_KEYS);

/** The category label in the interface language, or the English one. */
export function useLocalCategoryName() {
  const { t, locale } = useI18n();
  return (category: string) => {
    const parts = categoryLabel(category, t.categories, locale);
    return parts.translated ?? parts.english;
  };
}

/** One prompt chunk: its tags, and its text while editing. */
export function ChunkEditor({ chunk, onTagClick, onCommit, disabled, onDeepen }: ChunkEditorProps) {
  const { t } = useI18n();
  const basket = usePromptBasket();
  const { translations, reconcileTranslations } = useTagTranslations();
  const showTranslations = useDefaultOnFlag("show_tag_inline_translation").data ?? true;
  const localName = useLocalCategoryName();
  const [editing, setEditing] = useState(() => chunk.text.trim() === "");
  const [draft, setDraft] = useState(chunk.text);
  const { copy, isCopied } = useCopyFeedback();
  const tags = useMemo(() => splitChunkTags(chunk.text), [chunk.text]);
  const tagList = tags.join("\n");

  // Asked again only when the tags themselves change, not on every render.
  const reconcileRef = useRef(reconcileTranslations);
  reconcileRef.current = reconcileTranslations;
  useEffect(() => {
    if (tagList !== "") reconcileRef.current(tagList.split("\n"));
  }, [tagList]);

  const startEditing = () => {
    setDraft(chunk.text);
    setEditing(true);
  };

  const finishEditing = () => {
    setEditing(false);
    const next = draft.trim();
    if (next !== chunk.text.trim()) onCommit(chunk.id, next);
  };

  const copyTags = async () => {
    if (tags.length === 0) return;
    if (!(await copy("tags", tags.join(", ")))) console.error("Copying the tags failed");
  };

  const canDeepen = onDeepen !== undefined && ANALYSIS_KEYS.has(chunk.category.toLowerCase());

  return (
    <div className="chunk-editor">
      <div className="chunk-editor-header">
        <CategoryLabel category={chunk.category} style={{ fontSize: "var(--font-size-header)" }} />
        <div className="chunk-editor-actions">
          <button
            type="button"
            className="chunk-editor-icon"
            title={disabled ? "Editing is disabled while this image is being analyzed" : "Edit text"}
            aria-label="Edit text"
            disabled={disabled}
            style={{ opacity: disabled ? 0.4 : 1 }}
            onClick={startEditing}
          >
            <PencilIcon />
          </button>
          {canDeepen && (
            <button
              type="button"
              className="chunk-editor-deepen"
              disabled={disabled}
              title={
                disabled
                  ? t.deepen.unavailableBusy
                  : interpolate(t.deepen.tooltip, { category: localName(chunk.category), min: DEEPEN_MIN_TAGS, max: DEEPEN_MAX_TAGS })
              }
              onClick={() => onDeepen?.(chunk.category)}
            >
              {`+ ${t.deepen.button}`}
            </button>
          )}
          <button
            type="button"
            className="chunk-editor-icon"
            title="Copy tags"
            aria-label="Copy tags"
            disabled={tags.length === 0}
            style={{ opacity: tags.length === 0 ? 0.4 : 1 }}
            onClick={copyTags}
          >
            {isCopied("tags") ? (
              <span style={{ color: "var(--color-accent-text)" }}>
                <CheckIcon />
              </span>
            ) : (
              <CopyIcon />
            )}
          </button>
        </div>
      </div>
      {editing ? (
        <textarea
          className="chunk-editor-textarea"
          rows={2}
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={finishEditing}
        />
      ) : tags.length === 0 ? (
        <p className="chunk-editor-empty">No tags yet.</p>
      ) : (
        <div className="chunk-editor-tags">
          {tags.map((tag) => (
            <TagPill
              key={tag}
              label={tag}
              category={chunk.category}
              translation={showTranslations ? (translations.get(tag.trim().toLowerCase()) ?? null) : null}
              onClick={onTagClick}
              onAddToBasket={(text) => basket.toggleTag(text, chunk.category)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
