import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { interpolate, useI18n } from "../../../shared/i18n";
import { OverlayScrollbar, ToggleSwitch } from "../../../shared/ui";
import type { TagCatalogEntry } from "../../../ipc/bindings.generated";
import { assetUrl } from "../../../ipc/bridge";
import { isPastDecodeLimit, pixelSizeText } from "../../../shared/decodeLimit";
import { useTagSuggestions, useTagTranslations } from "../../translation";
import { usePromptBasket } from "../basket";
import { flattenVaultPages, useCooccurringTags, usePersonas, useTagCatalog, useVaultSearch } from "../data";
import { useDataExport } from "../export/useDataExport";
import { DownloadIcon, ChevronIcon } from "../folders/icons";
import { PersonaFilterSelect } from "../folders/PersonaFilterSelect";
import { useInspector } from "../gallery";
import { CategoryLabel, TagPill } from "../tags";
import { SegmentedSwitch } from "../templates/SegmentedSwitch";
import { useCopyFeedback } from "../../../shared/ui";
import { useResizableListPanel } from "../templates/useResizableListPanel";
import {
  ALL_PERSONAS,
  EXAMPLE_PAGE_SIZE,
  effectiveInsightsFilter,
  filterCatalog,
  groupCatalog,
  initialCollapsed,
  INSIGHTS_LIST_DEFAULT_WIDTH,
  INSIGHTS_LIST_WIDTH_KEY,
  MAX_SEMANTIC_RESULTS,
  nextSelection,
  nextShownCount,
  NO_TAG_SELECTED,
  showMoreInfo,
  shownCount,
  statusText,
  type InsightsSort,
  type TagGroup,
} from "./insightsLogic";
import "../templates/templates.css";
import "./insights.css";

function translationKey(text: string): string {
  return text.trim().toLowerCase();
}

/** Tag insights: every tag of the library (or of one persona) with its statistics. */
export function TagInsightsPage() {
  const { t } = useI18n();
  const texts = t.tagInsights;
  const panel = useResizableListPanel(INSIGHTS_LIST_WIDTH_KEY, INSIGHTS_LIST_DEFAULT_WIDTH);
  const personasQuery = usePersonas();
  const { translations, reconcileTranslations } = useTagTranslations();
  const { exportTagInsights, busy: exporting } = useDataExport();

  const [personaValue, setPersonaValue] = useState(ALL_PERSONAS);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<InsightsSort>("frequency");
  const [showRare, setShowRare] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const [shown, setShown] = useState<{ viewKey: string; counts: Map<string, number> }>(() => ({
    viewKey: "",
    counts: new Map(),
  }));

  const personaIds = useMemo(
    () => (personasQuery.data ? new Set(personasQuery.data.map((persona) => persona.id)) : null),
    [personasQuery.data],
  );
  const filter = effectiveInsightsFilter(personaValue, personaIds);
  const personaId = filter === ALL_PERSONAS ? null : filter;

  const catalogQuery = useTagCatalog(personaId);
  // A failed catalogue reads as an empty one; the failure is already reported.
  const catalog = useMemo(() => catalogQuery.data ?? [], [catalogQuery.data]);

  // Missing translations are queued whenever the catalogue changes, and the
  // selection follows the catalogue.
  useEffect(() => {
    if (catalog.length > 0) reconcileTranslations(catalog.map((entry) => entry.tagEn));
    setSelectedKey((current) => nextSelection(catalog, current));
  }, [catalog, reconcileTranslations]);

  // The first non-empty catalogue of a filter value opens only its largest category.
  const collapsedFor = useRef<string | null>(null);
  useEffect(() => {
    if (catalog.length === 0 || collapsedFor.current === filter) return;
    collapsedFor.current = filter;
    setCollapsed(initialCollapsed(catalog));
  }, [catalog, filter]);

  const searching = search.trim() !== "";
  const suggestionItems = useMemo(
    () => catalog.map((entry) => ({ tag: entry.tagEn, count: entry.count, category: entry.category, entry })),
    [catalog],
  );
  const { suggestions } = useTagSuggestions(searching ? search : "", suggestionItems, {
    maxSemanticResults: MAX_SEMANTIC_RESULTS,
    maxResults: suggestionItems.length,
  });
  const matches = useMemo(
    () => (searching ? new Set(suggestions.map((suggestion) => suggestion.item.entry.tagKey)) : null),
    [searching, suggestions],
  );

  const filtered = useMemo(() => filterCatalog(catalog, showRare, matches), [catalog, showRare, matches]);
  const groups = useMemo(() => groupCatalog(filtered, sort), [filtered, sort]);

  const viewKey = `${filter}\u0000${search.trim()}\u0000${sort}\u0000${showRare}`;
  const storedCounts = shown.viewKey === viewKey ? shown.counts : null;
  const showMore = (category: string, size: number, current: number) => {
    setShown((state) => {
      const counts = new Map(state.viewKey === viewKey ? state.counts : []);
      counts.set(category, nextShownCount(size, current));
      return { viewKey, counts };
    });
  };

  const toggleCollapsed = (category: string) =>
    setCollapsed((current) => {
      const next = new Set(current);
      if (next.has(category)) next.delete(category);
      else next.add(category);
      return next;
    });

  const choosePersona = (value: string) => {
    setPersonaValue(value);
    // A single persona has few tags, so its rare ones are worth seeing.
    setShowRare(value !== ALL_PERSONAS);
  };

  const selected = selectedKey === null ? undefined : catalog.find((entry) => entry.tagKey === selectedKey);

  return (
    <div className="tag-insights-page" ref={panel.containerRef} data-resizing={panel.isDragging}>
      <div className="list-panel tag-insights-list" style={{ width: panel.width }}>
        <div className="tag-insights-top">
          <div className="tag-insights-row">
            <PersonaFilterSelect
              value={personaValue}
              onChange={choosePersona}
              label={texts.personaFilterLabel}
              allLabel="All Personas"
            />
            <input
              className="tpl-input tag-insights-search"
              type="search"
              value={search}
              placeholder="Search tags…"
              aria-label="Search tags…"
              onChange={(event) => setSearch(event.target.value)}
            />
            <button
              type="button"
              className="tpl-btn"
              title={t.dataExport.exportTagsCsvTitle}
              aria-label={t.dataExport.exportTagsCsvTitle}
              disabled={exporting}
              onClick={() => void exportTagInsights(personaId)}
            >
              <DownloadIcon />
              <span>{t.dataExport.exportTagsCsv}</span>
            </button>
          </div>
          <SegmentedSwitch
            value={sort}
            onChange={setSort}
            options={[
              { value: "frequency", label: "Frequency" },
              { value: "name", label: "Name" },
            ]}
          />
          <div className="tag-insights-row tag-insights-status-row">
            <span className="tag-insights-status" role="status" aria-live="polite">
              {catalog.length > 0 ? statusText(filtered.length, searching) : ""}
            </span>
            <label className="tag-insights-rare">
              <ToggleSwitch size="sm" checked={showRare} onChange={setShowRare} label="Show rare tags" />
              <span>Show rare tags</span>
            </label>
            <span className="tag-insights-collapse">
              <button type="button" onClick={() => setCollapsed(new Set(groups.map((group) => group.category)))}>
                Collapse All
              </button>
              {" · "}
              <button type="button" onClick={() => setCollapsed(new Set())}>
                Expand All
              </button>
            </span>
          </div>
        </div>
        <TagList
          catalogEmpty={catalog.length === 0}
          groups={groups}
          collapsed={searching ? null : collapsed}
          storedCounts={storedCounts}
          selectedKey={selectedKey}
          translations={translations}
          onToggleGroup={toggleCollapsed}
          onShowMore={showMore}
          onSelect={setSelectedKey}
        />
      </div>
      <div className="list-splitter" aria-label={texts.resizeList} {...panel.separatorProps} />
      <div className="tag-insights-detail">
        {selected ? (
          <TagDetail
            entry={selected}
            personaId={personaId}
            catalog={catalog}
            translation={translations.get(translationKey(selected.tagEn)) ?? null}
            onSelect={setSelectedKey}
          />
        ) : (
          <p className="tag-insights-empty">Select a tag to see its details.</p>
        )}
      </div>
    </div>
  );
}

export { TagInsightsPage as TagInsightsView };

interface TagListProps {
  catalogEmpty: boolean;
  groups: TagGroup[];
  /** The collapsed categories, or null while a search shows every group open. */
  collapsed: ReadonlySet<string> | null;
  storedCounts: ReadonlyMap<string, number> | null;
  selectedKey: string | null;
  translations: ReadonlyMap<string, string>;
  onToggleGroup: (category: string) => void;
  onShowMore: (category: string, size: number, shown: number) => void;
  onSelect: (tagKey: string) => void;
}

function TagList({
  catalogEmpty,
  groups,
  collapsed,
  storedCounts,
  selectedKey,
  translations,
  onToggleGroup,
  onShowMore,
  onSelect,
}: TagListProps) {
  const { t } = useI18n();
  const scrollRef = useRef<HTMLDivElement | null>(null);
  let body;
  if (catalogEmpty) body = <p className="tag-insights-message">No tags yet — decompose a reference image first.</p>;
  else if (groups.length === 0) body = <p className="tag-insights-message">No tags match.</p>;
  else {
    body = groups.map((group) => {
      const isCollapsed = collapsed?.has(group.category) ?? false;
      const size = group.entries.length;
      const visible = shownCount(size, storedCounts?.get(group.category) ?? 0);
      const more = showMoreInfo(size, visible);
      return (
        <section key={group.category} className="tag-insights-group">
          <button
            type="button"
            className="tag-insights-group-head"
            aria-expanded={!isCollapsed}
            onClick={() => onToggleGroup(group.category)}
          >
            <span className="tag-insights-chevron" data-collapsed={isCollapsed}>
              <ChevronIcon open />
            </span>
            <CategoryLabel category={group.category} />
            <span className="tag-insights-group-count">{size}</span>
          </button>
          {!isCollapsed && (
            <>
              {group.entries.slice(0, visible).map((entry) => (
                <TagRow
                  key={entry.tagKey}
                  entry={entry}
                  translation={translations.get(translationKey(entry.tagEn)) ?? null}
                  selected={entry.tagKey === selectedKey}
                  onSelect={onSelect}
                />
              ))}
              {more && (
                <button
                  type="button"
                  className="tag-insights-more"
                  onClick={() => onShowMore(group.category, size, visible)}
                >
                  {interpolate(t.tagInsights.showMore, { count: more.count, remaining: more.remaining })}
                </button>
              )}
            </>
          )}
        </section>
      );
    });
  }
  return (
    <div className="tag-insights-scroll-wrap">
      <div className="tag-insights-scroll" ref={scrollRef}>
        {body}
      </div>
      <OverlayScrollbar targetRef={scrollRef} />
    </div>
  );
}

const TagRow = memo(function TagRow({
  entry,
  translation,
  selected,
  onSelect,
}: {
  entry: TagCatalogEntry;
  translation: string | null;
  selected: boolean;
  onSelect: (tagKey: string) => void;
}) {
  return (
    <button
      type="button"
      className="tag-insights-entry"
      data-selected={selected}
      aria-pressed={selected}
      onClick={() => onSelect(entry.tagKey)}
    >
      <span className="tag-insights-entry-text">
        {entry.tagEn}
        {translation && <span className="tag-insights-entry-translation"> · {translation}</span>}
      </span>
      <span className="tag-insights-entry-count">{entry.count}</span>
    </button>
  );
});

interface TagDetailProps {
  entry: TagCatalogEntry;
  personaId: string | null;
  catalog: readonly TagCatalogEntry[];
  translation: string | null;
  onSelect: (tagKey: string) => void;
}

function TagDetail({ entry, personaId, catalog, translation, onSelect }: TagDetailProps) {
  const { translations } = useTagTranslations();
  const { toggleTag } = usePromptBasket();
  const { openInspector } = useInspector();
  const { copy, isCopied } = useCopyFeedback();
  const paired = useCooccurringTags(entry.tagKey, personaId);
  const examples = useVaultSearch(
    {
      personaId,
      unmappedOnly: false,
      tags: [entry.tagKey || NO_TAG_SELECTED],
      matchMode: "AND",
      query: "",
      subjectTypes: [],
    },
    EXAMPLE_PAGE_SIZE,
  );
  const images = useMemo(() => flattenVaultPages(examples.data?.pages).images, [examples.data]);
  const total = examples.data?.pages[0]?.totalCount ?? 0;
  const remaining = Math.max(0, total - images.length);

  const selectPaired = useCallback(
    (tagEn: string) => {
      const match = catalog.find((candidate) => candidate.tagEn === tagEn);
      if (match) onSelect(match.tagKey);
    },
    [catalog, onSelect],
  );

  return (
    <div className="tag-detail">
      <h2 className="tag-detail-title">{entry.tagEn}</h2>
      {translation && <p className="tag-detail-translation">{translation}</p>}
      <p className="tag-detail-usage">
        Used in {total} image{total === 1 ? "" : "s"}
      </p>
      <div className="tag-detail-actions">
        <button type="button" className="tpl-btn tpl-btn-accent" onClick={() => toggleTag(entry.tagEn, entry.category)}>
          Add to Basket
        </button>
        <button type="button" className="tpl-btn" onClick={() => void copy("tag", entry.tagEn)}>
          {isCopied("tag") ? "Copied" : "Copy"}
        </button>
      </div>

      <h3 className="tag-detail-heading">Frequently paired with</h3>
      {(paired.data ?? []).length === 0 ? (
        <p className="tag-detail-note">No related tags found.</p>
      ) : (
        <div className="tag-detail-pairs">
          {(paired.data ?? []).map((pair) => (
            <TagPill
              key={pair.tagKey}
              label={pair.tagEn}
              translation={translations.get(translationKey(pair.tagEn)) ?? null}
              category={pair.category}
              badge={`${pair.percentage}%`}
              leftAction="copy"
              onClick={selectPaired}
              onAddToBasket={(tag) => toggleTag(tag, pair.category)}
            />
          ))}
        </div>
      )}

      <h3 className="tag-detail-heading">Example images</h3>
      {images.length === 0 ? (
        <p className="tag-detail-note">{examples.isLoading ? "Loading…" : "No images found."}</p>
      ) : (
        <div className="tag-detail-examples">
          {images.map((image) => (
            <button
              key={image.id}
              type="button"
              className="tag-detail-example"
              onClick={() =>
                openInspector({
                  sourceImageId: image.id,
                  imagePath: image.imageLocalPath,
                  originalName: image.originalName,
                  contextPersonaId: null,
                })
              }
            >
              {image.thumbnailLocalPath || !isPastDecodeLimit(image.width, image.height) ? (
                <img
                  src={assetUrl(image.thumbnailLocalPath ?? image.imageLocalPath)}
                  alt={image.originalName ?? ""}
                  loading="lazy"
                  fetchPriority="low"
                  draggable={false}
                />
              ) : (
                <span className="tag-detail-example-placeholder">{pixelSizeText(image.width!, image.height!)}</span>
              )}
            </button>
          ))}
          {examples.hasNextPage && (
            <button
              type="button"
              className="tpl-btn tag-detail-more"
              disabled={examples.isFetchingNextPage}
              onClick={() => void examples.fetchNextPage()}
            >
              {examples.isFetchingNextPage ? "Loading…" : `Load more (${remaining} remaining)`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
