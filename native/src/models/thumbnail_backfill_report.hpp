/*
 * Pairs a small result struct with the RecordTraits specialisation that names its two members for
 * JSON.
 */
#pragma once
// The answer of a request to make the missing thumbnails in the background.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct ThumbnailBackfillReport {
  // Zero is ambiguous by itself: with already_running false there was nothing to queue, with true
  // an earlier run is still working. Callers need both members to tell these apart.
  uint32_t queued = 0;
  bool already_running = false;

  bool operator==(const ThumbnailBackfillReport&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::ThumbnailBackfillReport> {
  using R = corvana::models::ThumbnailBackfillReport;
  static constexpr std::string_view name = "ThumbnailBackfillReport";
  // A full module path, where the other records here give a short name.
  static constexpr std::string_view module = "corvana_lib::commands::thumbnail_commands";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::make_tuple(
      json::field("queued", &R::queued, " How many thumbnails are being made now, in the background."),
      json::field("alreadyRunning", &R::already_running,
                  " A backfill was already under way; nothing new was started."));
};
