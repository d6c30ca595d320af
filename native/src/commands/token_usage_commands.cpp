/*
 * Answers the token-usage commands by borrowing a pooled connection and passing the call on to
 * TokenUsageRepository. When no connection can be had, CORVANA_TRY returns that error before any
 * query is made. The filtered reads pack their arguments into one positional aggregate of start
 * date, end date, model, feature and providers, with nullopt standing in for a filter the command
 * does not take. The functions keep no state of their own between calls.
 */
#include "commands/token_usage_commands.hpp"

#include <limits>

#include "catalogue/command_signatures.hpp"
#include "repositories/token_usage_repository.hpp"

namespace corvana::commands {

Result<models::TokenUsageLog> record_token_usage(AppState& state, models::NewTokenUsageLog log) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TokenUsageRepository::create(conn, log);
}

Result<models::TokenUsageSummary> get_token_usage_summary(AppState& state, OptText start_date,
                                                          OptText end_date, OptText model, OptText feature,
                                                          OptProviders providers) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The order inside the braces carries the meaning: both dates, the model and the feature share
  // one type, so swapping two of them would still compile and filter by the wrong value.
  return TokenUsageRepository::get_summary(
      conn, {std::move(start_date), std::move(end_date), std::move(model), std::move(feature),
             std::move(providers)});
}

Result<std::vector<models::TokenUsageLog>> list_recent_token_usage(AppState& state, OptText start_date,
                                                                   OptText end_date, OptText feature,
                                                                   std::optional<std::uint32_t> limit,
                                                                   OptProviders providers) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The nullopt keeps the model's place, so that the feature lands in the fourth. An absent limit
  // becomes 50, while a given one is passed on unchanged, 0 included.
  return TokenUsageRepository::list_recent(
      conn,
      {std::move(start_date), std::move(end_date), std::nullopt, std::move(feature), std::move(providers)},
      limit.value_or(kDefaultRecentTokenUsageLimit));
}

Result<std::vector<models::ModelUsageBreakdown>> get_token_usage_by_model(AppState& state, OptText start_date,
                                                                          OptText end_date, OptText feature,
                                                                          OptProviders providers) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Laid out as in list_recent_token_usage: the third place, the model, stays empty and the
  // feature follows it.
  return TokenUsageRepository::get_by_model(conn, {std::move(start_date), std::move(end_date), std::nullopt,
                                                   std::move(feature), std::move(providers)});
}

Result<std::vector<models::FeatureUsageSummary>> get_token_usage_feature_breakdown(AppState& state,
                                                                                   OptText start_date,
                                                                                   OptText end_date,
                                                                                   OptProviders providers) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Model and feature are both left open, so only the dates and the providers can narrow the
  // breakdown.
  return TokenUsageRepository::get_feature_breakdown(
      conn, {std::move(start_date), std::move(end_date), std::nullopt, std::nullopt, std::move(providers)});
}

// The answer has two layers: an error means the lookup failed, while an empty optional is a
// success that found no log.
Result<std::optional<models::TokenUsageLog>> get_latest_token_usage_for_image(AppState& state,
                                                                              std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TokenUsageRepository::get_latest_for_image(conn, source_image_id);
}

Result<std::uint32_t> clear_token_usage_logs(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  const auto removed = CORVANA_TRY(TokenUsageRepository::delete_all(conn));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamped before the cast, because narrowing alone would wrap: 4294967296 removed rows answer
  // 4294967295 here, where a bare cast would answer 0.
  return static_cast<std::uint32_t>(removed > kMax ? kMax : removed);
}

std::vector<catalogue::BodyBinding> token_usage_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::record_token_usage>("record_token_usage", &record_token_usage),
      bind_body<sig::get_token_usage_summary>("get_token_usage_summary", &get_token_usage_summary),
      bind_body<sig::list_recent_token_usage>("list_recent_token_usage", &list_recent_token_usage),
      bind_body<sig::get_token_usage_by_model>("get_token_usage_by_model", &get_token_usage_by_model),
      bind_body<sig::get_token_usage_feature_breakdown>("get_token_usage_feature_breakdown",
                                                        &get_token_usage_feature_breakdown),
      bind_body<sig::get_latest_token_usage_for_image>("get_latest_token_usage_for_image",
                                                       &get_latest_token_usage_for_image),
      bind_body<sig::clear_token_usage_logs>("clear_token_usage_logs", &clear_token_usage_logs),
  };
}

}  // namespace corvana::commands
