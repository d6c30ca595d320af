import { useEffect, useMemo, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";

import { ipcCommands, type TokenUsageLog } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { userFacingErrorText } from "../../ipc/errorText";
import { interpolate, pluralText, useI18n } from "../../shared/i18n";
import { Modal, Select, type SelectOption } from "../../shared/ui";
import {
  RETENTION_DAYS,
  compareFeatures,
  compareProviders,
  estimateCost,
  featureDisplayName,
  featureShare,
  formatDollars,
  formatLatency,
  lookupPrice,
  parseStoredTime,
  periodStart,
  providerDisplayName,
  providerList,
  tokenCost,
  type PeriodId,
} from "./pricing";
import { useFeatureBreakdown, useRecentUsage, useUsageByModel, useUsageSummary } from "./usageQueries";
import { TOKEN_USAGE_ROOT } from "./useLatestTokenUsageForImage";
import "./UsageDashboard.css";

const PAGE_SIZE = 50;
const MAX_LIMIT = 1000;
const FEATURE_COLORS: Record<string, string> = {
  decompose: "var(--color-series-violet)",
  deepen: "var(--color-series-cyan)",
  translate: "var(--color-series-amber)",
};

/** The token-usage dashboard of the settings view. */
export function UsageDashboard() {
  const { t, locale } = useI18n();
  const texts = t.analysisUsage;
  const queryClient = useQueryClient();
  const numbers = useMemo(() => new Intl.NumberFormat(locale), [locale]);
  const n = (value: number) => numbers.format(value);

  const [period, setPeriod] = useState<PeriodId>("all");
  const [feature, setFeature] = useState<string>("all");
  const [provider, setProvider] = useState<string>("all");
  const [limit, setLimit] = useState(PAGE_SIZE);
  const [confirming, setConfirming] = useState(false);
  const [notice, setNotice] = useState<{ tone: "success" | "error"; text: string } | null>(null);

  // The start is fixed when the period is chosen, so the query keys stay stable.
  const start = useMemo(() => periodStart(period), [period]);
  const providers = useMemo(() => providerList(provider), [provider]);
  const featureFilter = feature === "all" ? null : feature;
  const filters = { start, feature: featureFilter, providers };
  useEffect(() => setLimit(PAGE_SIZE), [period, feature, provider]);

  const summary = useUsageSummary(filters);
  const breakdown = useFeatureBreakdown(filters);
  const byModel = useUsageByModel(start, featureFilter, providers);
  const providerOptionsSource = useUsageByModel(start, null, null);
  const unfiltered = useUsageSummary({ start: null, feature: null, providers: null });
  const recent = useRecentUsage(filters, limit);

  const clear = useMutation({
    mutationKey: [TOKEN_USAGE_ROOT, "clear"],
    mutationFn: async () => unwrapCommandResult(await ipcCommands.clearTokenUsageLogs()),
    onSuccess: (count) => {
      setConfirming(false);
      setNotice({ tone: "success", text: pluralText(texts.clearHistory, "cleared", count, locale, n(count)) });
      void queryClient.invalidateQueries({ queryKey: [TOKEN_USAGE_ROOT] });
    },
    onError: (error) => {
      setConfirming(false);
      setNotice({ tone: "error", text: userFacingErrorText(error) });
    },
  });

  const featureNames = texts.features as Record<string, string>;
  const features = useMemo(
    () => [...(breakdown.data ?? [])].sort((a, b) => compareFeatures(a.feature, b.feature)),
    [breakdown.data],
  );
  const featureTokens = features.reduce((sum, f) => sum + f.totalTokens, 0);

  const featureOptions: SelectOption[] = [
    { value: "all", label: texts.filters.featureAll },
    ...[...new Set([...features.map((f) => f.feature), ...(featureFilter ? [featureFilter] : [])])]
      .sort(compareFeatures)
      .map((f) => ({ value: f, label: featureDisplayName(f, featureNames) })),
  ];
  const usedProviders = [
    ...new Set([
      ...(providerOptionsSource.data ?? []).map((row) => row.provider),
      ...(["all", "paid", "local"].includes(provider) ? [] : [provider]),
    ]),
  ].sort(compareProviders);
  const providerOptions: SelectOption[] = [
    { value: "all", label: texts.filters.providerAll },
    { value: "paid", label: texts.filters.providerPaid },
    { value: "local", label: texts.filters.providerLocal },
    ...usedProviders.map((p, i) => ({ value: p, label: providerDisplayName(p), dividerBefore: i === 0 })),
  ];
  const periodOptions: SelectOption[] = [
    { value: "all", label: interpolate(texts.filters.periodAll, { days: RETENTION_DAYS }) },
    { value: "month", label: texts.filters.periodMonth },
    { value: "7d", label: texts.filters.period7d },
    { value: "30d", label: texts.filters.period30d },
  ];

  const filtered = period !== "all" || feature !== "all" || provider !== "all";
  const resetFilters = () => {
    setPeriod("all");
    setFeature("all");
    setProvider("all");
  };

  const filterBar = (
    <div className="usage-dashboard__filters">
      <label className="usage-dashboard__filter">
        <span>{texts.filters.period}</span>
        <Select value={period} onChange={(v) => setPeriod(v as PeriodId)} options={periodOptions} aria-label={texts.filters.period} />
      </label>
      <label className="usage-dashboard__filter">
        <span>{texts.filters.feature}</span>
        <Select value={feature} onChange={setFeature} options={featureOptions} aria-label={texts.filters.feature} />
      </label>
      <label className="usage-dashboard__filter">
        <span>{texts.filters.provider}</span>
        <Select value={provider} onChange={setProvider} options={providerOptions} aria-label={texts.filters.provider} />
      </label>
      {provider === "paid" && <p className="usage-dashboard__hint">{texts.filters.providerPaidHint}</p>}
      {provider === "local" && <p className="usage-dashboard__hint">{texts.filters.providerLocalHint}</p>}
    </div>
  );

  const noticeBox = notice && (
    <p className="usage-dashboard__notice" data-tone={notice.tone} role={notice.tone === "error" ? "alert" : "status"}>
      {notice.text}
    </p>
  );

  if (summary.isError && !summary.data) {
    return (
      <div className="usage-dashboard">
        {filterBar}
        <p className="usage-dashboard__notice" data-tone="error" role="alert">
          {userFacingErrorText(summary.error)}
        </p>
      </div>
    );
  }
  if (!summary.data) {
    return (
      <div className="usage-dashboard">
        <p className="usage-dashboard__loading">{texts.loading}</p>
      </div>
    );
  }

  const totals = summary.data;
  const estimate = estimateCost(byModel.data ?? []);
  const costText = estimate.cloud ? `≈ ${formatDollars(estimate.total)}` : estimate.local ? "$0.00" : "—";
  const costCaption = estimate.unpriced
    ? texts.stats.costExcludesCustom
    : estimate.unestimated
      ? texts.stats.costExcludesUnknown
      : estimate.local && !estimate.cloud
        ? texts.stats.costLocalOnly
        : null;
  const approximateUsed = (byModel.data ?? []).some((row) => {
    const price = lookupPrice(row.provider, row.modelName);
    return price.kind === "priced" && price.approximate;
  });

  const rows = recent.data ?? [];
  const hasMore = rows.length > limit;
  const shown = rows.slice(0, limit);

  return (
    <div className="usage-dashboard">
      {filterBar}
      {noticeBox}
      {totals.totalCalls === 0 ? (
        <div className="usage-dashboard__empty">
          <h3>{filtered ? texts.empty.filteredTitle : texts.empty.title}</h3>
          <p>{filtered ? texts.empty.filteredBody : texts.empty.body}</p>
          {filtered && (
            <button type="button" className="icon-button" onClick={resetFilters}>
              {texts.empty.reset}
            </button>
          )}
        </div>
      ) : (
        <>
          <div className="usage-dashboard__cards">
            <div className="usage-dashboard__card">
              <span className="usage-dashboard__card-label">{texts.stats.totalTokens}</span>
              <strong>{n(totals.totalTokens)}</strong>
              <span className="usage-dashboard__caption">
                {interpolate(texts.stats.tokensInOut, {
                  input: n(totals.totalPromptTokens),
                  output: n(totals.totalCompletionTokens),
                })}
              </span>
            </div>
            <div className="usage-dashboard__card">
              <span className="usage-dashboard__card-label">{texts.stats.totalCalls}</span>
              <strong>{n(totals.totalCalls)}</strong>
            </div>
            <div className="usage-dashboard__card">
              <span className="usage-dashboard__card-label">{texts.stats.avgLatency}</span>
              <strong>{formatLatency(totals.avgDurationMs)}</strong>
              {featureFilter === null && features.filter((f) => f.totalCalls > 0).length > 1 && (
                <span className="usage-dashboard__caption">{texts.stats.avgLatencyMixed}</span>
              )}
            </div>
            <div className="usage-dashboard__card">
              <span className="usage-dashboard__card-label">{texts.stats.estimatedCost}</span>
              <strong>{costText}</strong>
              {costCaption && <span className="usage-dashboard__caption">{costCaption}</span>}
            </div>
          </div>

          {features.length > 0 && (
            <section className="usage-dashboard__section">
              <h3>{texts.breakdown.title}</h3>
              <div className="usage-dashboard__bar">
                {features.map((f) => (
                  <span
                    key={f.feature}
                    className="usage-dashboard__segment"
                    data-dimmed={featureFilter !== null && featureFilter !== f.feature}
                    style={{
                      flexGrow: featureTokens === 0 ? 1 : f.totalTokens,
                      background: FEATURE_COLORS[f.feature] ?? "var(--color-text-tertiary)",
                    }}
                  />
                ))}
              </div>
              <div className="usage-dashboard__legend">
                {features.map((f) => (
                  <button
                    type="button"
                    key={f.feature}
                    className="usage-dashboard__legend-item"
                    aria-pressed={featureFilter === f.feature}
                    data-dimmed={featureFilter !== null && featureFilter !== f.feature}
                    onClick={() => setFeature(featureFilter === f.feature ? "all" : f.feature)}
                  >
                    <span
                      className="usage-dashboard__dot"
                      style={{ background: FEATURE_COLORS[f.feature] ?? "var(--color-text-tertiary)" }}
                    />
                    <span>{featureDisplayName(f.feature, featureNames)}</span>
                    <span className="usage-dashboard__caption">
                      {interpolate(texts.breakdown.legendItem, {
                        tokens: pluralText(texts.breakdown, "tokens", f.totalTokens, locale, n(f.totalTokens)),
                        share: featureShare(f.totalTokens, featureTokens) ?? texts.breakdown.shareUnderOne,
                        calls: pluralText(texts.breakdown, "calls", f.totalCalls, locale, n(f.totalCalls)),
                      })}
                    </span>
                  </button>
                ))}
              </div>
              <p className="usage-dashboard__hint">{texts.breakdown.hint}</p>
            </section>
          )}

          <section className="usage-dashboard__section">
            <h3>{texts.models.title}</h3>
            <table className="usage-dashboard__table">
              <thead>
                <tr>
                  <th>{texts.models.model}</th>
                  <th>{texts.models.calls}</th>
                  <th>{texts.models.tokens}</th>
                  <th>{texts.models.cost}</th>
                </tr>
              </thead>
              <tbody>
                {(byModel.data ?? []).map((row) => {
                  const price = lookupPrice(row.provider, row.modelName);
                  return (
                    <tr key={`${row.provider}/${row.modelName}`}>
                      <td>
                        <div>{row.modelName}</div>
                        <div className="usage-dashboard__caption">{providerDisplayName(row.provider)}</div>
                      </td>
                      <td>{n(row.totalCalls)}</td>
                      <td>{n(row.totalTokens)}</td>
                      <td>
                        {price.kind === "priced" ? (
                          <span title={price.approximate ? texts.models.approximateNote : undefined}>
                            ≈ {formatDollars(tokenCost(row.promptTokens, row.completionTokens, price.price))}
                            {price.approximate ? "*" : ""}
                          </span>
                        ) : price.kind === "free" ? (
                          "$0.00"
                        ) : (
                          <>
                            — <span className="usage-dashboard__badge">{texts.models.unpriced}</span>
                          </>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            {approximateUsed && <p className="usage-dashboard__caption">* {texts.models.approximateNote}</p>}
          </section>

          <section className="usage-dashboard__section">
            <h3>{texts.recent.title}</h3>
            {recent.data === undefined ? (
              <p className="usage-dashboard__caption">{texts.recent.loading}</p>
            ) : (
              <RecentCalls rows={shown} texts={texts} featureNames={featureNames} locale={locale} n={n} />
            )}
            <p className="usage-dashboard__caption">
              {hasMore && limit >= MAX_LIMIT
                ? interpolate(texts.recent.limitReached, { count: n(MAX_LIMIT) })
                : hasMore
                  ? interpolate(texts.recent.shownRecent, { count: n(shown.length) })
                  : pluralText(texts.recent, "shownAll", shown.length, locale, n(shown.length))}
            </p>
            {hasMore && limit < MAX_LIMIT && (
              <button
                type="button"
                className="icon-button"
                disabled={recent.isFetching}
                onClick={() => setLimit((current) => Math.min(MAX_LIMIT, current + PAGE_SIZE))}
              >
                {recent.isFetching ? texts.recent.loadingMore : interpolate(texts.recent.loadMore, { count: PAGE_SIZE })}
              </button>
            )}
          </section>
        </>
      )}

      {(unfiltered.data?.totalCalls ?? 0) > 0 && (
        <section className="usage-dashboard__section">
          <h3>{texts.clearHistory.title}</h3>
          <p className="usage-dashboard__caption">
            {interpolate(texts.clearHistory.description, { days: RETENTION_DAYS })}
          </p>
          <button type="button" className="icon-button" onClick={() => setConfirming(true)}>
            {texts.clearHistory.button}
          </button>
        </section>
      )}

      {confirming && (
        <Modal
          title={texts.clearHistory.confirmTitle}
          onCancel={() => !clear.isPending && setConfirming(false)}
          width={420}
          footer={
            <>
              <button type="button" className="icon-button" disabled={clear.isPending} onClick={() => setConfirming(false)}>
                {texts.clearHistory.cancel}
              </button>
              <button
                type="button"
                className="accent-glass-button"
                disabled={clear.isPending}
                onClick={() => clear.mutate()}
              >
                {clear.isPending ? texts.clearHistory.clearing : texts.clearHistory.confirmButton}
              </button>
            </>
          }
        >
          <p>{texts.clearHistory.confirmBody}</p>
        </Modal>
      )}
    </div>
  );
}

function formatTime(text: string, locale: string): string {
  const date = parseStoredTime(text);
  if (Number.isNaN(date.getTime())) return text;
  const sameYear = date.getFullYear() === new Date().getFullYear();
  const day = date.toLocaleDateString(locale, {
    year: sameYear ? undefined : "2-digit",
    month: "numeric",
    day: "numeric",
  });
  const time = date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
  return `${day} ${time}`;
}

function RecentCalls({
  rows,
  texts,
  featureNames,
  locale,
  n,
}: {
  rows: TokenUsageLog[];
  texts: Record<string, any>;
  featureNames: Record<string, string>;
  locale: string;
  n: (value: number) => string;
}) {
  return (
    <div className="usage-dashboard__recent">
      <table className="usage-dashboard__table">
        <thead>
          <tr>
            <th>{texts.recent.time}</th>
            <th>{texts.recent.feature}</th>
            <th>{texts.recent.provider}</th>
            <th>{texts.recent.model}</th>
            <th>{texts.recent.tokens}</th>
            <th>{texts.recent.duration}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.id}>
              <td data-label={texts.recent.time}>{formatTime(row.createdAt, locale)}</td>
              <td data-label={texts.recent.feature}>
                <span
                  className="usage-dashboard__dot"
                  style={{ background: FEATURE_COLORS[row.feature] ?? "var(--color-text-tertiary)" }}
                />
                {featureDisplayName(row.feature, featureNames)}
              </td>
              <td data-label={texts.recent.provider}>{providerDisplayName(row.provider)}</td>
              <td data-label={texts.recent.model}>{row.modelName}</td>
              <td
                data-label={texts.recent.tokens}
                title={interpolate(texts.recent.tokensTooltip, {
                  total: n(row.totalTokens),
                  input: n(row.promptTokens),
                  output: n(row.completionTokens),
                })}
              >
                <div>{n(row.totalTokens)}</div>
                <div className="usage-dashboard__caption">
                  {n(row.promptTokens)} → {n(row.completionTokens)}
                </div>
              </td>
              <td data-label={texts.recent.duration}>{formatLatency(row.durationMs)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
