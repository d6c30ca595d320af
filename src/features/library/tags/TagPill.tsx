import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { CheckIcon, CopyIcon, MagnifierIcon } from "../../../shared/ui";
import { usePromptBasket } from "../basket";
import { chipStyle, toneColors, type TagTone } from "./chipColors";
import { BagIcon } from "./icons";
import { useTagCopy } from "./TagCopyProvider";
import "./tags.css";

export const COPY_CONFIRM_MS = 800;

export interface TagPillProps {
  label: string;
  translation?: string | null;
  category?: string | null;
  tone?: TagTone;
  badge?: ReactNode;
  selected?: boolean;
  /** What the left half of a split pill does: filter the gallery or copy the tag. */
  leftAction?: "filter" | "copy";
  title?: string;
  onClick?: (tag: string) => void;
  onAddToBasket?: (tag: string, category?: string | null) => void;
}

function basketLabel(tag: string, inBasket: boolean): string {
  return inBasket ? `Remove ${tag} from prompt basket` : `Add ${tag} to prompt basket`;
}

/** Asks the basket only when the pill has a basket action. */
function useInBasket(tag: string, enabled: boolean): boolean {
  const basket = usePromptBasket();
  return enabled ? basket.isTagInBasket(tag) : false;
}

export function TagPill({
  label,
  translation,
  category,
  tone = "category",
  badge,
  selected = false,
  leftAction = "filter",
  title,
  onClick,
  onAddToBasket,
}: TagPillProps) {
  const { openMenu, copyText } = useTagCopy();
  const hasBasket = onAddToBasket !== undefined;
  const inBasket = useInBasket(label, hasBasket);
  const split = hasBasket && (onClick !== undefined || leftAction === "copy");
  const [hovered, setHovered] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const onContextMenu = (event: MouseEvent) => {
    if (openMenu(event.clientX, event.clientY, label, translation ?? null)) event.preventDefault();
  };

  const colors = toneColors(tone, category);
  const className = [
    "tag-pill",
    `tag-pill--${tone}`,
    split ? "tag-pill--split" : "",
    selected ? "tag-pill--selected" : "",
  ]
    .filter(Boolean)
    .join(" ");

  const checkOnly = hasBasket && !onClick && leftAction !== "copy";
  const body = (
    <>
      <span className="tag-pill__line">
        <span className="tag-pill__label">
          {checkOnly && inBasket ? "✓ " : ""}
          {label}
        </span>
        {badge !== undefined && badge !== null && badge !== "" && (
          <span className="tag-pill__badge">{badge}</span>
        )}
      </span>
      {translation ? (
        <span className="tag-pill__translation" title={translation}>
          {translation}
        </span>
      ) : null}
    </>
  );

  const copy = async () => {
    if (await copyText(label)) {
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPY_CONFIRM_MS);
    }
  };

  if (split) {
    const addToBasket = () => onAddToBasket?.(label, category ?? null);
    return (
      <span
        className={className}
        style={chipStyle(colors)}
        title={title}
        data-hovered={hovered ? "true" : undefined}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onContextMenu={onContextMenu}
      >
        <button
          type="button"
          className="tag-pill__main"
          aria-pressed={inBasket}
          aria-label={basketLabel(label, inBasket)}
          onClick={(event) => {
            if (event.altKey && onClick) onClick(label);
            else addToBasket();
          }}
        >
          {body}
        </button>
        {hovered && (
          <span className="tag-pill__halves">
            {leftAction === "copy" ? (
              <button
                type="button"
                tabIndex={-1}
                className="tag-pill__half tag-pill__half--left"
                aria-label={`Copy tag ${label}`}
                onClick={() => void copy()}
              >
                {copied ? (
                  <span className="tag-pill__copied">
                    <CheckIcon size={12} />
                  </span>
                ) : (
                  <CopyIcon size={12} />
                )}
              </button>
            ) : (
              <button
                type="button"
                tabIndex={-1}
                className="tag-pill__half tag-pill__half--left"
                aria-label={`Toggle gallery filter for ${label}`}
                onClick={() => onClick?.(label)}
              >
                <MagnifierIcon size={12} />
              </button>
            )}
            <span className="tag-pill__divider" aria-hidden="true" />
            <button
              type="button"
              tabIndex={-1}
              className="tag-pill__half tag-pill__half--right"
              aria-label={basketLabel(label, inBasket)}
              onClick={addToBasket}
            >
              {inBasket ? (
                <span className="tag-pill__in-basket">
                  <CheckIcon size={12} />
                </span>
              ) : (
                <BagIcon size={12} />
              )}
            </button>
          </span>
        )}
      </span>
    );
  }

  if (onClick || onAddToBasket) {
    return (
      <button
        type="button"
        className={className}
        style={chipStyle(colors)}
        title={title}
        aria-pressed={hasBasket && !onClick ? inBasket : undefined}
        onClick={() => (onClick ? onClick(label) : onAddToBasket?.(label, category ?? null))}
        onContextMenu={onContextMenu}
      >
        {body}
      </button>
    );
  }

  return (
    <span className={className} style={chipStyle(colors)} title={title} onContextMenu={onContextMenu}>
      {body}
    </span>
  );
}
