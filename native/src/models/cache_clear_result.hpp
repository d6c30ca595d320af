/*
 * Carries the outcome of a cache clearing as a plain struct, and binds each member to its JSON key
 * through the RecordTraits specialisation.
 */
#pragma once
// What emptying the application's cache directory did.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct CacheClearResult {
  // A double counts whole bytes exactly up to 2^53.
  double freed_bytes = 0;
  uint32_t removed_files = 0;
  uint32_t failed_files = 0;

  bool operator==(const CacheClearResult&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::CacheClearResult> {
  using R = corvana::models::CacheClearResult;
  static constexpr std::string_view name = "CacheClearResult";
  static constexpr std::string_view module = "cache_clear_result";
  static constexpr std::string_view doc = "";
  // Keys are spelled out apart from the members, so renaming a member changes only the pointer
  // here and leaves the JSON as it was.
  static constexpr auto fields = std::make_tuple(json::field("freedBytes", &R::freed_bytes),
                                                 json::field("removedFiles", &R::removed_files),
                                                 json::field("failedFiles", &R::failed_files));
};
