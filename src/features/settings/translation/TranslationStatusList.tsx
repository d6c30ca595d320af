// Every tag of the vault with its translation in the target language, where
// the user corrects a translation, reverts a correction or hands the tag back
// to the model.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";

import { interpolate, useDictionary, useI18n } from "../../../shared/i18n";
import { isCommitEnter } from "../../../shared/ui";
import { ipcCommands, type TagTranslationStatusRow } from "../../../ipc/bindings.generated";
import { useBackgroundTranslation, useTagTranslations } from "../../translation";
import { unwrapResult } from "../../preferences";
import {
  PENDING_OVERLAY,
  TAG_STATUS_PAGE_SIZE,
  displayRows,
  lastPage,
  pruneConfirmedOverlays,
  savedOverlay,
  type Overlays,
  type RowOverlay,
} from "./statusListModel";

const SEARCH_DELAY_MS = 250;

export interface TranslationStatusListProps {
  language: string;
}

export function TranslationStatusList({ language }: TranslationStatusListProps) {
  const { state } = useBackgroundTranslation();
  const { saveManualTranslation, revertManualTranslation, resetTranslation } = useTagTranslations();
  return (
    <TranslationStatusListView
      language={language}
      currentBatch={state.currentBatch}
      lastBatchSeq={state.lastBatch?.seq ?? 0}
      operations={{ saveManualTranslation, revertManualTranslation, resetTranslation }}
    />
  );
}

export interface TranslationOperations {
  saveManualTranslation: (tagKey: string, text: string) => Promise<void>;
  revertManualTranslation: (tagKey: string) => Promise<{ translatedText: string; source: string } | null>;
  resetTranslation: (tagKey: string) => Promise<void>;
}

export interface TranslationStatusListViewProps {
  language: string;
  currentBatch: readonly string[];
  lastBatchSeq: number;
  operations: TranslationOperations;
}

export function TranslationStatusListView({
  language,
  currentBatch,
  lastBatchSeq,
  operations,
}: TranslationStatusListViewProps) {
  const t = useDictionary();
  const { locale } = useI18n();
  const texts = t.translationSettings.tagList;
  const numbers = useMemo(() => new Intl.NumberFormat(locale), [locale]);

  const [searchText, setSearchText] = useState("");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);

  const appliedSearch = useRef(search);
  useEffect(() => {
    const timer = setTimeout(() => {
      const applied = searchText.trim();
      if (applied === appliedSearch.current) return;
      appliedSearch.current = applied;
      setSearch(applied);
      setPage(0);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  const batchKey = currentBatch.join("\n");
  const query = useQuery({
    queryKey: ["tag-translation-status", language, search, page, batchKey, lastBatchSeq],
    queryFn: async () =>
      unwrapResult(
        await ipcCommands.listTagTranslationStatus(
          language,
          search,
          [...currentBatch],
          page * TAG_STATUS_PAGE_SIZE,
          TAG_STATUS_PAGE_SIZE,
        ),
      ),
    placeholderData: keepPreviousData,
  });

  const [overlays, setOverlays] = useState<Overlays>(() => new Map());
  const [frozen, setFrozen] = useState<readonly string[] | null>(null);
  const remembered = useRef(new Map<string, TagTranslationStatusRow>());

  // A new language, search or page starts the list afresh.
  useEffect(() => {
    setOverlays(new Map());
    setFrozen(null);
    remembered.current = new Map();
  }, [language, search, page]);

  const answerRows = query.data?.rows;
  useEffect(() => {
    if (!answerRows) return;
    for (const row of answerRows) remembered.current.set(row.tagKey, row);
    setOverlays((current) => pruneConfirmedOverlays(current, answerRows));
  }, [answerRows]);

  const rows = displayRows(answerRows ?? [], overlays, frozen, remembered.current);
  const total = query.data?.total ?? 0;

  const [editing, setEditing] = useState<string | null>(null);
  const [editText, setEditText] = useState("");
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());

  const mark = (set: ReadonlySet<string>, key: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.add(key);
    else next.delete(key);
    return next;
  };

  const startEdit = (row: TagTranslationStatusRow) => {
    setEditing(row.tagKey);
    setEditText(row.translatedText ?? "");
    setFailed((current) => mark(current, row.tagKey, false));
  };

  const runAction = async (row: TagTranslationStatusRow, operation: () => Promise<RowOverlay | null>) => {
    const key = row.tagKey;
    setBusy((current) => mark(current, key, true));
    setFailed((current) => mark(current, key, false));
    try {
      const overlay = await operation();
      setEditing((current) => (current === key ? null : current));
      if (overlay) {
        for (const shown of rows) remembered.current.set(shown.tagKey, shown);
        setFrozen((current) => current ?? rows.map((shown) => shown.tagKey));
        setOverlays((current) => new Map(current).set(key, overlay));
      }
    } catch (error) {
      console.error("Failed to update a tag translation:", error);
      setFailed((current) => mark(current, key, true));
    } finally {
      setBusy((current) => mark(current, key, false));
    }
  };

  const save = (row: TagTranslationStatusRow) => {
    const text = editText;
    if (text.trim() === "") return;
    void runAction(row, async () => {
      await operations.saveManualTranslation(row.tagKey, text);
      return savedOverlay(row, text);
    });
  };
  const revert = (row: TagTranslationStatusRow) =>
    void runAction(row, async () => {
      const restored = await operations.revertManualTranslation(row.tagKey);
      return restored
        ? { translatedText: restored.translatedText, source: restored.source, status: "completed", previousText: null }
        : null;
    });
  const resetToAi = (row: TagTranslationStatusRow) =>
    void runAction(row, async () => {
      await operations.resetTranslation(row.tagKey);
      return PENDING_OVERLAY;
    });

  const sourceLabel = (source: string | null) => {
    switch (source) {
      case "manual":
        return texts.sourceManual;
      case "local_llm":
        return texts.sourceLocal;
      case "cloud":
        return texts.sourceCloud;
      case "dictionary":
        return texts.sourceDictionary;
      default:
        return source;
    }
  };

  const last = lastPage(total);

  return (
    <section className="status-list">
      <h2 className="status-list__title">{texts.title}</h2>
      <input
        className="settings-input status-list__search"
        type="search"
        placeholder={texts.searchPlaceholder}
        aria-label={texts.searchPlaceholder}
        value={searchText}
        onChange={(event) => setSearchText(event.target.value)}
      />
      <div className="status-list__table" role="table">
        <div className="status-list__row status-list__row--head" role="row">
          <span role="columnheader">{texts.columnTag}</span>
          <span role="columnheader">{texts.columnTranslation}</span>
          <span role="columnheader" />
        </div>
        {rows.length === 0 && !query.isFetching && (
          <div className="status-list__empty">{search !== "" ? texts.noResults : texts.empty}</div>
        )}
        {rows.map((row) => {
          const isEditing = editing === row.tagKey;
          const isBusy = busy.has(row.tagKey);
          const onEditKey = (event: KeyboardEvent<HTMLInputElement>) => {
            if (isCommitEnter(event)) {
              event.preventDefault();
              save(row);
            } else if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              setEditing(null);
            }
          };
          return (
            <div key={row.tagKey} className="status-list__row" role="row" data-tag-key={row.tagKey}>
              <span role="cell" className="status-list__tag" title={row.tagEn}>
                {row.tagEn}
              </span>
              <span role="cell" className="status-list__translation">
                {isEditing ? (
                  <input
                    className="settings-input"
                    autoFocus
                    placeholder={texts.editPlaceholder}
                    aria-label={interpolate(texts.editLabel, { tag: row.tagEn })}
                    disabled={isBusy}
                    value={editText}
                    onChange={(event) => setEditText(event.target.value)}
                    onKeyDown={onEditKey}
                  />
                ) : row.status === "processing" ? (
                  <span className="status-list__muted">{texts.statusProcessing}</span>
                ) : row.status === "pending" || row.translatedText === null ? (
                  <span className="status-list__muted">{texts.statusPending}</span>
                ) : (
                  <span className="status-list__value">
                    <span title={texts.editHint} onDoubleClick={() => startEdit(row)}>
                      {row.translatedText}
                    </span>
                    {row.source && <span className="status-list__source">{sourceLabel(row.source)}</span>}
                  </span>
                )}
                {failed.has(row.tagKey) && <span className="settings-danger-text status-list__error">{texts.saveError}</span>}
              </span>
              <span role="cell" className="status-list__actions">
                {isEditing ? (
                  <>
                    <button
                      type="button"
                      className="accent-glass-button"
                      disabled={isBusy || editText.trim() === ""}
                      onClick={() => save(row)}
                    >
                      {texts.save}
                    </button>
                    <button type="button" className="icon-button" disabled={isBusy} onClick={() => setEditing(null)}>
                      {texts.cancel}
                    </button>
                  </>
                ) : row.status === "processing" ? null : (
                  <>
                    <button type="button" className="icon-button" disabled={isBusy} onClick={() => startEdit(row)}>
                      {texts.edit}
                    </button>
                    {row.source === "manual" && row.previousText && (
                      <button
                        type="button"
                        className="icon-button"
                        disabled={isBusy}
                        title={interpolate(texts.revertTitle, { text: row.previousText })}
                        onClick={() => revert(row)}
                      >
                        {texts.revert}
                      </button>
                    )}
                    {row.source === "manual" && (
                      <button type="button" className="icon-button" disabled={isBusy} onClick={() => resetToAi(row)}>
                        {texts.resetToAi}
                      </button>
                    )}
                  </>
                )}
              </span>
            </div>
          );
        })}
      </div>
      {total > 0 && (
        <div className="status-list__paging">
          <span>
            {interpolate(texts.pageInfo, {
              from: numbers.format(page * TAG_STATUS_PAGE_SIZE + 1),
              to: numbers.format(Math.min(total, (page + 1) * TAG_STATUS_PAGE_SIZE)),
              total: numbers.format(total),
            })}
          </span>
          <button type="button" className="icon-button" disabled={page === 0} onClick={() => setPage(page - 1)}>
            {texts.previous}
          </button>
          <button type="button" className="icon-button" disabled={page >= last} onClick={() => setPage(page + 1)}>
            {texts.next}
          </button>
        </div>
      )}
    </section>
  );
}
