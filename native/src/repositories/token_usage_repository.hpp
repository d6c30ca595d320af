#pragma once
// The log of model calls on this device (never synchronised): inserted, read
// in aggregate or as recent rows, and deleted in bulk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_connection.hpp"
#include "models/token_usage.hpp"

namespace corvana {

// The optional filters of the dashboard reads. Dates are "YYYY-MM-DD HH:MM:SS"
// texts compared as text, both ends inclusive; an absent filter matches all.
struct TokenUsageFilter {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> model;    // get_summary only
  std::optional<std::string> feature;  // all but get_feature_breakdown
  // Absent: every provider; present but empty: no row at all.
  std::optional<std::vector<std::string>> providers;
};

// The provider condition: "" without a list, " AND 1 = 0" for an empty list,
// otherwise " AND provider IN (?k, ?k+1, ...)" numbered from `first_param`.
// Only placeholders reach the statement text; the providers are bound.
struct ProviderClause {
  std::string sql;
  std::vector<std::string> params;
};
ProviderClause provider_filter_clause(const std::optional<std::vector<std::string>>& providers,
                                      int first_param);

struct TokenUsageRepository {
  // "id, provider, model_name, feature, source_image_id, prompt_tokens,
  //  completion_tokens, total_tokens, duration_ms, created_at"
  static Result<models::TokenUsageLog> from_row(const db::Statement& st);

  static Result<models::TokenUsageLog> create(db::DbConnection& conn, const models::NewTokenUsageLog& log);
  // Sums beyond the 32-bit range of the record are answered as 4294967295.
  static Result<models::TokenUsageSummary> get_summary(db::DbConnection& conn,
                                                       const TokenUsageFilter& filter);
  static Result<std::vector<models::TokenUsageLog>> list_recent(db::DbConnection& conn,
                                                                const TokenUsageFilter& filter,
                                                                std::uint32_t limit);
  static Result<std::vector<models::ModelUsageBreakdown>> get_by_model(db::DbConnection& conn,
                                                                       const TokenUsageFilter& filter);
  static Result<std::vector<models::FeatureUsageSummary>> get_feature_breakdown(
      db::DbConnection& conn, const TokenUsageFilter& filter);
  // The newest "decompose" row of the image, or nothing.
  static Result<std::optional<models::TokenUsageLog>> get_latest_for_image(
      db::DbConnection& conn, const std::string& source_image_id);
  static Result<std::uint64_t> delete_all(db::DbConnection& conn);
  // Removes rows created strictly before `reference` minus `days` days;
  // `reference` is a "YYYY-MM-DD HH:MM:SS" text, the database's current time
  // when absent.
  static Result<std::uint64_t> prune_older_than(db::DbConnection& conn, std::uint32_t days,
                                                const std::optional<std::string>& reference = std::nullopt);
};

}  // namespace corvana
