import { useEffect, useLayoutEffect, useMemo, useRef, useState, useTransition } from "react";
import { useI18n } from "../../../shared/i18n";
import { afterVaultOpens } from "../../../shared/vaultOpening";
import { useDefaultOnFlag } from "../../preferences";
import { useTagTranslations } from "../../translation";
import { usePromptBasket } from "../basket";
import { useVaultCategoryTags } from "../data";
import { CategoryLabel } from "../tags/CategoryLabel";
import { TagPill } from "../tags/TagPill";
import {
  categoryTagCountsOf,
  COLLAPSED_TAG_LIMIT,
  cutCategories,
  isTagSelected,
  type TagCount,
} from "./filterLogic";

export interface TagCloudProps {
  /** The scope's tags, in the cloud's order. */
  counts: readonly TagCount[];
  /** The scope, whose per-category counts load when that view is chosen. */
  personaId: string | null;
  selectedTags: readonly string[];
  onToggleTag: (tag: string) => void;
  /** False while the panel holds the cloud folded away (it is measured again when shown). */
  shown?: boolean;
}

type CloudMode = "frequency" | "category";

/** How many more pills the expanded list draws each time its end comes near. */
const EXPANDED_STEP = 400;

export function showMoreText(expanded: boolean, pending: boolean, hidden: number, locale: string): string {
  if (expanded) return "Show less";
  if (pending) return "Loading tags…";
  if (hidden > 0) return `Show more (${hidden.toLocaleString(locale)} more)`;
  return "Show more";
}

export function TagCloud({ counts, personaId, selectedTags, onToggleTag, shown = true }: TagCloudProps) {
  const { locale } = useI18n();
  const { translations, reconcileTranslations } = useTagTranslations();
  const basket = usePromptBasket();
  const inline = useDefaultOnFlag("show_tag_inline_translation").data ?? true;
  const [mode, setMode] = useState<CloudMode>("frequency");
  const [expanded, setExpanded] = useState(false);
  // The expanded list holds every tag, but draws them a step at a time as its
  // area is scrolled: tens of thousands of pills at once froze the window.
  const [revealed, setRevealed] = useState(EXPANDED_STEP);
  const sentinelRef = useRef<HTMLDivElement | null>(null);
  const [pending, startTransition] = useTransition();
  // Steps drawn while scrolling keep the toggle button usable.
  const [, startReveal] = useTransition();
  const listRef = useRef<HTMLDivElement | null>(null);
  const [overflows, setOverflows] = useState(false);

  const limit = expanded ? revealed : COLLAPSED_TAG_LIMIT;
  // The category view comes a stretch at a time, as far as the cloud draws
  // (the Inbox's tags are the library's).
  const byCategory = useVaultCategoryTags(personaId, limit, mode === "category");
  const categoryEntries = mode === "category" ? byCategory.entries : undefined;
  const groups = useMemo(() => (categoryEntries ? categoryTagCountsOf(categoryEntries) : []), [categoryEntries]);

  const shownFrequency = useMemo(() => counts.slice(0, limit), [counts, limit]);
  const shownGroups = useMemo(() => cutCategories(groups, limit), [groups, limit]);

  // Every tag's translation is loaded (the suggestions match translations
  // too); with tens of thousands of tags that waits until the vault is drawn.
  useEffect(
    () => afterVaultOpens(() => reconcileTranslations(counts.map((c) => c.tag))),
    [counts, reconcileTranslations],
  );
  const totalShown =
    mode === "frequency" ? shownFrequency.length : shownGroups.reduce((n, g) => n + g.tags.length, 0);
  const total = mode === "frequency" ? counts.length : byCategory.total;
  const hidden = total - totalShown;

  // Whether the collapsed list overflows its box matters only when no tag is
  // held back (the button shows anyway otherwise); measuring it forces a
  // layout of the whole page before the first paint.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || hidden > 0 || !shown) return;
    setOverflows(list.scrollHeight > list.clientHeight + 1);
  }, [shownFrequency.length, shownGroups, mode, expanded, hidden, shown]);

  // The collapsed area ends below the last row of pills that fits in it whole
  // (category headings shift the rows, so its height alone cannot), so no pill
  // shows cut in half. Measured when its content or width changes, from the
  // layout the observer reports, without forcing one of its own.
  const collapsedLimit = useRef<number | null>(null);
  useEffect(() => {
    const list = listRef.current;
    if (!list || expanded || typeof ResizeObserver === "undefined") return;
    const fit = () => {
      if (collapsedLimit.current === null) {
        list.style.maxHeight = "";
        collapsedLimit.current = parseFloat(getComputedStyle(list).maxHeight);
      }
      const limit = collapsedLimit.current;
      if (!Number.isFinite(limit)) return;
      const top = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
      let whole = 0;
      let cut = false;
      for (const pill of list.querySelectorAll(".tag-cloud__pills > *")) {
        const box = pill.getBoundingClientRect();
        if (box.bottom - top <= limit + 0.5) whole = Math.max(whole, box.bottom - top);
        else if (box.top - top < limit) cut = true;
      }
      const height = cut && whole > 0 ? `${Math.ceil(whole)}px` : "";
      if (list.style.maxHeight !== height) list.style.maxHeight = height;
    };
    const observer = new ResizeObserver(fit);
    observer.observe(list);
    for (const child of list.children) observer.observe(child);
    return () => {
      observer.disconnect();
      list.style.maxHeight = "";
    };
  }, [expanded, mode, shownFrequency, shownGroups, byCategory.isPending, inline]);

  // The next step comes in when the end of the drawn pills nears the bottom of
  // the area (an observer always reports once when it starts, so a step that
  // does not fill the area brings the next one).
  const moreToDraw = expanded && hidden > 0;
  useEffect(() => {
    const list = listRef.current;
    const sentinel = sentinelRef.current;
    if (!moreToDraw || !list || !sentinel || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) startReveal(() => setRevealed((r) => r + EXPANDED_STEP));
      },
      { root: list, rootMargin: "0px 0px 240px 0px" },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [moreToDraw, totalShown]);

  if (counts.length === 0) return null;

  const pill = (entry: TagCount) => (
    <TagPill
      key={`${entry.category ?? ""}|${entry.tag}`}
      label={entry.tag}
      translation={inline ? translations.get(entry.tag.trim().toLowerCase()) : undefined}
      category={entry.category}
      badge={entry.count}
      selected={isTagSelected(selectedTags, entry.tag)}
      onClick={onToggleTag}
      onAddToBasket={(tag, category) => basket.toggleTag(tag, category)}
    />
  );

  return (
    <div className="tag-cloud">
      <div className="tag-cloud__modes" role="group">
        <button
          type="button"
          className="tag-cloud__mode"
          disabled={mode === "frequency"}
          aria-pressed={mode === "frequency"}
          onClick={() => {
            setMode("frequency");
            setRevealed(EXPANDED_STEP);
          }}
        >
          Frequency
        </button>
        <button
          type="button"
          className="tag-cloud__mode"
          disabled={mode === "category"}
          aria-pressed={mode === "category"}
          onClick={() => {
            setMode("category");
            setRevealed(EXPANDED_STEP);
          }}
        >
          By category
        </button>
      </div>
      <div
        ref={listRef}
        className={expanded ? "tag-cloud__list tag-cloud__list--expanded" : "tag-cloud__list"}
      >
        {mode === "frequency" ? (
          <div className="tag-cloud__pills">{shownFrequency.map(pill)}</div>
        ) : byCategory.isPending ? (
          // The per-category counts load on the first switch (a large answer
          // in a large library): placeholders hold their place meanwhile.
          <SkeletonPills />
        ) : (
          shownGroups.map((group) => (
            <div key={group.category} className="tag-cloud__group">
              <CategoryLabel category={group.category} />
              <div className="tag-cloud__pills">{group.tags.map(pill)}</div>
            </div>
          ))
        )}
        {moreToDraw && <div ref={sentinelRef} className="tag-cloud__sentinel" aria-hidden="true" />}
      </div>
      {(overflows || hidden > 0 || expanded) && (
        <button
          type="button"
          className="tag-cloud__more"
          disabled={pending}
          onClick={() =>
            startTransition(() => {
              setExpanded((e) => !e);
              setRevealed(EXPANDED_STEP);
            })
          }
        >
          {showMoreText(expanded, pending, hidden, locale)}
        </button>
      )}
    </div>
  );
}

const SKELETON_WIDTHS = [64, 88, 72, 96, 60, 80, 70, 92, 66, 84, 76, 58];

function SkeletonPills() {
  return (
    <div className="tag-cloud-skeleton__pills" aria-hidden="true" data-testid="tag-cloud-loading">
      {SKELETON_WIDTHS.map((width, i) => (
        <div key={i} className="tag-cloud-skeleton__block" style={{ width, height: 38 }} />
      ))}
    </div>
  );
}

export function TagCloudSkeleton() {
  return (
    <div className="tag-cloud-skeleton" aria-hidden="true">
      <div className="tag-cloud-skeleton__block" style={{ width: 150, height: 26 }} />
      <SkeletonPills />
      <div className="tag-cloud-skeleton__block" style={{ width: 64, height: 12 }} />
    </div>
  );
}
