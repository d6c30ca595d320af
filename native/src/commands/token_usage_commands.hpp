#pragma once
// The token-usage log as IPC commands: record a model call, read the
// dashboard's aggregates and recent rows, clear the log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "models/token_usage.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

using OptText = std::optional<std::string>;
using OptProviders = std::optional<std::vector<std::string>>;

inline constexpr std::uint32_t kDefaultRecentTokenUsageLimit = 50;

Result<models::TokenUsageLog> record_token_usage(AppState& state, models::NewTokenUsageLog log);
Result<models::TokenUsageSummary> get_token_usage_summary(AppState& state, OptText start_date,
                                                          OptText end_date, OptText model, OptText feature,
                                                          OptProviders providers);
Result<std::vector<models::TokenUsageLog>> list_recent_token_usage(AppState& state, OptText start_date,
                                                                   OptText end_date, OptText feature,
                                                                   std::optional<std::uint32_t> limit,
                                                                   OptProviders providers);
Result<std::vector<models::ModelUsageBreakdown>> get_token_usage_by_model(AppState& state, OptText start_date,
                                                                          OptText end_date, OptText feature,
                                                                          OptProviders providers);
Result<std::vector<models::FeatureUsageSummary>> get_token_usage_feature_breakdown(AppState& state,
                                                                                   OptText start_date,
                                                                                   OptText end_date,
                                                                                   OptProviders providers);
Result<std::optional<models::TokenUsageLog>> get_latest_token_usage_for_image(AppState& state,
                                                                              std::string source_image_id);
// The number of rows removed, saturated to the 32-bit maximum.
Result<std::uint32_t> clear_token_usage_logs(AppState& state);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> token_usage_bodies();

}  // namespace corvana::commands
