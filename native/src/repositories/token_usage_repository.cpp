/*
 * Records model calls in token_usage_logs and answers the dashboard's questions about them with
 * SQL aggregates. The filtered reads share one scheme: fixed placeholders come first, a NULL bound
 * to one switches its condition off, and the provider list follows with numbers of its own. The
 * statement text and the binding must therefore agree on where the provider numbers start. Single
 * rows are read strictly, while counts and sums are capped to fit the 32-bit fields of the
 * records.
 */
#include "repositories/token_usage_repository.hpp"

#include <limits>

#include "util/uuid.hpp"

namespace corvana {

namespace {

// The order is fixed by the indices in from_row, and both change together.
constexpr std::string_view kColumns =
    "id, provider, model_name, feature, source_image_id, prompt_tokens, completion_tokens, total_tokens, "
    "duration_ms, created_at";
// Held as a signed 64-bit value so that it compares with column values without any conversion of
// sign.
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

AppError out_of_range(std::int64_t v, int col) {
  return db::database_error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
}

// A stored value of a row: outside 0..4294967295 is an error, never wrapped.
Result<std::uint32_t> get_u32(const db::Statement& st, int col) {
  const auto v = CORVANA_TRY(st.get_int64(col));
  if (v < 0 || v > kU32Max) return unexpected(out_of_range(v, col));
  return static_cast<std::uint32_t>(v);
}

// A count or sum of an aggregate: the record holds 32 bits, and a dashboard
// that stops working once the lifetime total passes 4.29 billion helps no one,
// so larger values are answered as the maximum. A negative sum can only come
// from a corrupt row and stays an error.
Result<std::uint32_t> get_capped_u32(const db::Statement& st, int col) {
  const auto v = CORVANA_TRY(st.get_int64(col));
  if (v < 0) return unexpected(out_of_range(v, col));
  return static_cast<std::uint32_t>(v > kU32Max ? kU32Max : v);
}

// first_param must be the number given to provider_filter_clause, or the values land on the wrong
// placeholders. Without a list, or with an empty one, params is empty and nothing is bound.
void bind_providers(db::Statement& st, const ProviderClause& clause, int first_param) {
  int i = first_param;
  for (const auto& p : clause.params) st.bind(i++, p);
}

}  // namespace

// Builds text to append to an existing WHERE, hence the leading AND. Two providers with
// first_param 5 give " AND provider IN (?5, ?6)", and params holds the two names in the same
// order.
ProviderClause provider_filter_clause(const std::optional<std::vector<std::string>>& providers,
                                      int first_param) {
  ProviderClause c;
  if (!providers) return c;
  // An empty selection must match nothing; leaving the clause out here would match all providers
  // instead.
  if (providers->empty()) {
    c.sql = " AND 1 = 0";
    return c;
  }
  c.sql = " AND provider IN (";
  for (std::size_t i = 0; i < providers->size(); ++i) {
    if (i) c.sql += ", ";
    c.sql += "?" + std::to_string(first_param + static_cast<int>(i));
  }
  c.sql += ")";
  c.params = *providers;
  return c;
}

Result<models::TokenUsageLog> TokenUsageRepository::from_row(const db::Statement& st) {
  models::TokenUsageLog r;
  r.id = CORVANA_TRY(st.get_text(0));
  r.provider = CORVANA_TRY(st.get_text(1));
  r.model_name = CORVANA_TRY(st.get_text(2));
  r.feature = CORVANA_TRY(st.get_text(3));
  r.source_image_id = CORVANA_TRY(st.get_optional_text(4));
  r.prompt_tokens = CORVANA_TRY(get_u32(st, 5));
  r.completion_tokens = CORVANA_TRY(get_u32(st, 6));
  r.total_tokens = CORVANA_TRY(get_u32(st, 7));
  // The duration may be NULL, and get_u32 is then skipped so that a missing duration is not read
  // as a number.
  if (!st.is_null(8)) r.duration_ms = CORVANA_TRY(get_u32(st, 8));
  r.created_at = CORVANA_TRY(st.get_text(9));
  return r;
}

Result<models::TokenUsageLog> TokenUsageRepository::create(db::DbConnection& conn,
                                                           const models::NewTokenUsageLog& log) {
  const std::string id = new_uuid_v4();
  CORVANA_TRY(conn.execute(
      "INSERT INTO token_usage_logs (id, provider, model_name, feature, source_image_id, prompt_tokens, "
      "completion_tokens, total_tokens, duration_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, log.provider, log.model_name, log.feature, log.source_image_id, log.prompt_tokens,
      log.completion_tokens, log.total_tokens, log.duration_ms));
  // created_at is not part of the insert, so the row is read back to return the value the database
  // gave it.
  auto st =
      CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) + " FROM token_usage_logs WHERE id = ?1"));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) {
    return unexpected(AppError::not_found("token_usage_log " + id + " not found after insert"));
  }
  return from_row(st);
}

// Each figure is capped on its own, so beyond the limit they need not add up: 3 billion prompt and
// 3 billion completion tokens are reported as such, but their total of 6 billion as 4294967295.
Result<models::TokenUsageSummary> TokenUsageRepository::get_summary(db::DbConnection& conn,
                                                                    const TokenUsageFilter& filter) {
  const auto providers = provider_filter_clause(filter.providers, 5);
  auto st = CORVANA_TRY(
      conn.prepare("SELECT COUNT(*), COALESCE(SUM(prompt_tokens), 0), COALESCE(SUM(completion_tokens), 0), "
                   "COALESCE(SUM(total_tokens), 0), AVG(duration_ms) FROM token_usage_logs WHERE (?1 IS NULL "
                   "OR created_at >= "
                   "?1) AND (?2 IS NULL OR created_at <= ?2) AND (?3 IS NULL OR model_name = ?3) AND (?4 IS "
                   "NULL OR feature = "
                   "?4)" +
                   providers.sql));
  // Fills ?1 to ?4 in this order; the providers continue at ?5.
  st.bind_all(filter.start_date, filter.end_date, filter.model, filter.feature);
  bind_providers(st, providers, 5);
  models::TokenUsageSummary s;
  // An aggregate without GROUP BY yields one row even when nothing matches, so a missing row is an
  // error and not an empty result.
  if (!CORVANA_TRY(st.step())) return unexpected(db::database_error("Query returned no rows"));
  s.total_calls = CORVANA_TRY(get_capped_u32(st, 0));
  s.total_prompt_tokens = CORVANA_TRY(get_capped_u32(st, 1));
  s.total_completion_tokens = CORVANA_TRY(get_capped_u32(st, 2));
  s.total_tokens = CORVANA_TRY(get_capped_u32(st, 3));
  // AVG skips rows without a duration and is NULL when none has one, which is answered as 0.0.
  s.avg_duration_ms = CORVANA_TRY(st.get_optional_double(4)).value_or(0.0);
  return s;
}

// Rows with the same created_at are ordered by rowid, so the order stays stable within one second.
// The limit takes ?4, which is why the providers start at ?5 although only three filters come
// before them.
Result<std::vector<models::TokenUsageLog>> TokenUsageRepository::list_recent(db::DbConnection& conn,
                                                                             const TokenUsageFilter& filter,
                                                                             std::uint32_t limit) {
  const auto providers = provider_filter_clause(filter.providers, 5);
  auto st = CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                                     " FROM token_usage_logs WHERE (?1 IS NULL OR created_at >= ?1) AND (?2 "
                                     "IS NULL OR created_at <= ?2) AND (?3 "
                                     "IS NULL OR feature = ?3)" +
                                     providers.sql + " ORDER BY created_at DESC, rowid DESC LIMIT ?4"));
  st.bind_all(filter.start_date, filter.end_date, filter.feature, limit);
  bind_providers(st, providers, 5);
  std::vector<models::TokenUsageLog> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(from_row(st)));
  return out;
}

// Groups by provider and model together, so one model name used under two providers gives two
// entries. The largest total comes first, sorted by the uncapped sum: entries that are both shown
// as the maximum still stand in their true order.
Result<std::vector<models::ModelUsageBreakdown>> TokenUsageRepository::get_by_model(
    db::DbConnection& conn, const TokenUsageFilter& filter) {
  const auto providers = provider_filter_clause(filter.providers, 4);
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT provider, model_name, COUNT(*), COALESCE(SUM(prompt_tokens), 0), "
      "COALESCE(SUM(completion_tokens), "
      "0), COALESCE(SUM(total_tokens), 0) FROM token_usage_logs WHERE (?1 IS NULL OR created_at >= ?1) AND "
      "(?2 IS "
      "NULL OR created_at <= ?2) AND (?3 IS NULL OR feature = ?3)" +
      providers.sql + " GROUP BY provider, model_name ORDER BY COALESCE(SUM(total_tokens), 0) DESC"));
  st.bind_all(filter.start_date, filter.end_date, filter.feature);
  bind_providers(st, providers, 4);
  std::vector<models::ModelUsageBreakdown> out;
  // With GROUP BY, no matching row means no group, and the result is an empty list rather than a
  // line of zeros.
  while (CORVANA_TRY(st.step())) {
    models::ModelUsageBreakdown b;
    b.provider = CORVANA_TRY(st.get_text(0));
    b.model_name = CORVANA_TRY(st.get_text(1));
    b.total_calls = CORVANA_TRY(get_capped_u32(st, 2));
    b.prompt_tokens = CORVANA_TRY(get_capped_u32(st, 3));
    b.completion_tokens = CORVANA_TRY(get_capped_u32(st, 4));
    b.total_tokens = CORVANA_TRY(get_capped_u32(st, 5));
    out.push_back(std::move(b));
  }
  return out;
}

// Only the dates and the providers narrow this read, so the provider numbers start at ?3; a
// feature or model set in the filter has no effect.
Result<std::vector<models::FeatureUsageSummary>> TokenUsageRepository::get_feature_breakdown(
    db::DbConnection& conn, const TokenUsageFilter& filter) {
  const auto providers = provider_filter_clause(filter.providers, 3);
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT feature, COUNT(*), COALESCE(SUM(total_tokens), 0) FROM token_usage_logs WHERE (?1 IS NULL OR "
      "created_at >= ?1) AND (?2 IS NULL OR created_at <= ?2)" +
      providers.sql + " GROUP BY feature ORDER BY feature"));
  st.bind_all(filter.start_date, filter.end_date);
  bind_providers(st, providers, 3);
  std::vector<models::FeatureUsageSummary> out;
  while (CORVANA_TRY(st.step())) {
    models::FeatureUsageSummary f;
    f.feature = CORVANA_TRY(st.get_text(0));
    f.total_calls = CORVANA_TRY(get_capped_u32(st, 1));
    f.total_tokens = CORVANA_TRY(get_capped_u32(st, 2));
    out.push_back(std::move(f));
  }
  return out;
}

// Ties on created_at go to the higher rowid, as in list_recent. An image without such a row gives
// an empty optional, not an error.
Result<std::optional<models::TokenUsageLog>> TokenUsageRepository::get_latest_for_image(
    db::DbConnection& conn, const std::string& source_image_id) {
  auto st =
      CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                               " FROM token_usage_logs WHERE source_image_id = ?1 AND feature = 'decompose' "
                               "ORDER BY created_at DESC, rowid DESC LIMIT 1"));
  st.bind(1, source_image_id);
  if (!CORVANA_TRY(st.step())) return std::optional<models::TokenUsageLog>{};
  return std::optional<models::TokenUsageLog>(CORVANA_TRY(from_row(st)));
}

// Answers how many rows were removed; an empty table gives 0.
Result<std::uint64_t> TokenUsageRepository::delete_all(db::DbConnection& conn) {
  return static_cast<std::uint64_t>(CORVANA_TRY(conn.execute("DELETE FROM token_usage_logs")));
}

// SQLite computes the cut-off: 30 days becomes the modifier "-30 days" applied to the reference,
// and a row stamped exactly at the result stays. The modifier is bound as ?1 and the reference as
// ?2, the reverse of their order in datetime(). A reference SQLite cannot parse makes the cut-off
// NULL, the comparison is then never true and nothing is removed.
Result<std::uint64_t> TokenUsageRepository::prune_older_than(db::DbConnection& conn, std::uint32_t days,
                                                             const std::optional<std::string>& reference) {
  const auto removed =
      CORVANA_TRY(conn.execute("DELETE FROM token_usage_logs WHERE created_at < datetime(?2, ?1)",
                               "-" + std::to_string(days) + " days", reference.value_or("now")));
  return static_cast<std::uint64_t>(removed);
}

}  // namespace corvana
