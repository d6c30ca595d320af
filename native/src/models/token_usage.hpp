/*
 * Covers two levels of the same data: single model calls, as input and as stored, and read-only
 * totals over many calls grouped as a whole, by feature, or by provider and model. Each struct has
 * a RecordTraits specialisation that binds its members to camelCase keys. Token counts are
 * unsigned 32-bit throughout, while the average duration is a double. No struct computes anything,
 * so sums and averages arrive ready-made from whoever fills them.
 */
#pragma once
// Token usage: one recorded model call, the input that records one, and the
// aggregates of the usage dashboard. Local to the device, never synchronised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct TokenUsageLog {
  std::string id;
  std::string provider;
  std::string model_name;
  std::string feature;
  // Absent for calls not tied to one image, so a reader grouping by image has to expect rows
  // without one.
  std::optional<std::string> source_image_id;
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  // A stored value, not computed from the two counts above. With 1200 prompt and 300 completion
  // tokens, the writer has to put 1500 here itself; leaving it out records 0.
  uint32_t total_tokens = 0;
  // Absent means not measured, which differs from 0. For durations of 200, 400 and none, the
  // average is 300; recording the missing one as 0 would pull it down to 200.
  std::optional<uint32_t> duration_ms;
  std::string created_at;

  bool operator==(const TokenUsageLog&) const = default;
};

// Has neither id nor created_at, so the caller cannot choose them through this input. Three
// strings in a row and three counts in a row can be swapped in a positional initialiser without a
// compile error.
struct NewTokenUsageLog {
  std::string provider;
  std::string model_name;
  std::string feature;
  std::optional<std::string> source_image_id;
  // Unsigned: a negative count converted to this type wraps, so -1 would become 4294967295 and
  // swamp any sum it enters.
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  std::optional<uint32_t> duration_ms;

  bool operator==(const NewTokenUsageLog&) const = default;
};

// One value for the whole selection. With no matching calls, the defaults already describe the
// result: zero in each member.
struct TokenUsageSummary {
  uint32_t total_calls = 0;
  uint32_t total_prompt_tokens = 0;
  uint32_t total_completion_tokens = 0;
  uint32_t total_tokens = 0;
  // A double because a mean is rarely whole: 100 and 101 give 100.5. The defaulted equality
  // compares it exactly, so two averages that differ only by rounding make the summaries unequal.
  double avg_duration_ms = 0;

  bool operator==(const TokenUsageSummary&) const = default;
};

// The feature is a free string used as the group key, so two spellings of one feature would form
// two rows. Only the token total is kept, without the prompt and completion split.
struct FeatureUsageSummary {
  std::string feature;
  uint32_t total_calls = 0;
  uint32_t total_tokens = 0;

  bool operator==(const FeatureUsageSummary&) const = default;
};

// Both strings together identify a row: the same model name under two providers gives two rows.
// Prompt and completion counts stay separate so that they can be priced at different rates.
struct ModelUsageBreakdown {
  std::string provider;
  std::string model_name;
  uint32_t total_calls = 0;
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;

  bool operator==(const ModelUsageBreakdown&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::TokenUsageLog> {
  using R = corvana::models::TokenUsageLog;
  static constexpr std::string_view name = "TokenUsageLog";
  static constexpr std::string_view module = "token_usage";
  static constexpr std::string_view doc = "";
  // The keys are literals independent of the member names. Renaming a member only needs its
  // pointer updated, while changing a literal changes what readers of the JSON have to look for.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("provider", &R::provider),
      json::field("modelName", &R::model_name), json::field("feature", &R::feature),
      json::field("sourceImageId", &R::source_image_id,
                  " Only ever set for `feature == \"decompose\"` — see the migration's own\n"
                  " comment for why. `None` for translate logs and any other future\n"
                  " feature that isn't tied to one specific image."),
      json::field("promptTokens", &R::prompt_tokens), json::field("completionTokens", &R::completion_tokens),
      json::field("totalTokens", &R::total_tokens), json::field("durationMs", &R::duration_ms),
      json::field("createdAt", &R::created_at));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewTokenUsageLog> {
  using R = corvana::models::NewTokenUsageLog;
  static constexpr std::string_view name = "NewTokenUsageLog";
  static constexpr std::string_view module = "token_usage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::make_tuple(
      json::field("provider", &R::provider), json::field("modelName", &R::model_name),
      json::field("feature", &R::feature), json::field("sourceImageId", &R::source_image_id),
      json::field("promptTokens", &R::prompt_tokens), json::field("completionTokens", &R::completion_tokens),
      json::field("totalTokens", &R::total_tokens), json::field("durationMs", &R::duration_ms));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TokenUsageSummary> {
  using R = corvana::models::TokenUsageSummary;
  static constexpr std::string_view name = "TokenUsageSummary";
  static constexpr std::string_view module = "token_usage";
  static constexpr std::string_view doc =
      " Read-only, derived from an aggregate query — never a stored row.\n"
      " The sums are `u32`, and no 64-bit type at all, for the same reason as\n"
      " `SourceImage::file_size_bytes`: the bindings generator refuses by default\n"
      " to export 64-bit integers and would stop the `bindings-export` build step,\n"
      " and a single-user local desktop app's\n"
      " lifetime token counts never realistically approach u32's ~4.29 billion\n"
      " ceiling. `avg_duration_ms` is a plain f64, which that restriction does\n"
      " not touch at all; it is 0.0 when there's no data or every\n"
      " matching row has a NULL `duration_ms`, since SQLite's `AVG()` already\n"
      " ignores NULLs and only returns SQL NULL itself when there's nothing to\n"
      " average.";
  // The keys repeat the total prefix of the members, so the prompt sum is totalPromptTokens here
  // but promptTokens in ModelUsageBreakdown. Code that reads both records cannot share one key.
  static constexpr auto fields = std::make_tuple(
      json::field("totalCalls", &R::total_calls), json::field("totalPromptTokens", &R::total_prompt_tokens),
      json::field("totalCompletionTokens", &R::total_completion_tokens),
      json::field("totalTokens", &R::total_tokens), json::field("avgDurationMs", &R::avg_duration_ms));
};

template <>
struct corvana::json::RecordTraits<corvana::models::FeatureUsageSummary> {
  using R = corvana::models::FeatureUsageSummary;
  static constexpr std::string_view name = "FeatureUsageSummary";
  static constexpr std::string_view module = "token_usage";
  static constexpr std::string_view doc =
      " One row per `feature` value seen in the filtered date range — powers the\n"
      " Settings dashboard's decompose-vs-translate breakdown. A list of these rather\n"
      " than a fixed record with two fields, so it stays correct when a third feature\n"
      " (`keyword_extract`, say, or another one the frontend adds)\n"
      " starts logging usage later, with no schema/type change.";
  static constexpr auto fields =
      std::make_tuple(json::field("feature", &R::feature), json::field("totalCalls", &R::total_calls),
                      json::field("totalTokens", &R::total_tokens));
};

template <>
struct corvana::json::RecordTraits<corvana::models::ModelUsageBreakdown> {
  using R = corvana::models::ModelUsageBreakdown;
  static constexpr std::string_view name = "ModelUsageBreakdown";
  static constexpr std::string_view module = "token_usage";
  static constexpr std::string_view doc =
      " One row per distinct (provider, model_name) pair — the granularity real\n"
      " cost estimation needs: a blended average across mixed providers/models in\n"
      " one period would misattribute a free local Ollama call's tokens against a\n"
      " paid cloud rate (or vice versa).\n"
      " The frontend's pricing table (`src/features/token-usage/pricing`) turns each\n"
      " row into a dollar estimate and sums them up.";
  // Only the call and overall token counts carry the total prefix, though the prompt and
  // completion counts are sums over the group too.
  static constexpr auto fields = std::make_tuple(
      json::field("provider", &R::provider), json::field("modelName", &R::model_name),
      json::field("totalCalls", &R::total_calls), json::field("promptTokens", &R::prompt_tokens),
      json::field("completionTokens", &R::completion_tokens), json::field("totalTokens", &R::total_tokens));
};
