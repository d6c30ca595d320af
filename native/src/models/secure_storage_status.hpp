#pragma once
// Where the credential store stands after an unlock attempt, for the front
// end's banner. Crosses as the bare lower-case variant name.
#include <array>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace corvana::models {

enum class SecureStorageStatus { Unlocked, Canceled, Unavailable };

}  // namespace corvana::models

template <>
struct corvana::json::EnumTraits<corvana::models::SecureStorageStatus> {
  using E = corvana::models::SecureStorageStatus;
  static constexpr std::string_view name = "SecureStorageStatus";
  static constexpr std::string_view module = "corvana_lib::secure_storage::vault";
  // How variant names become their wire text (the names are already lower case).
  static constexpr std::string_view rename = "snake_case";
  static constexpr std::string_view doc = " Where the secure store stands, for the frontend's banner.";
  static constexpr std::array<std::pair<E, std::string_view>, 3> variants = {{
      {E::Unlocked, "unlocked"},
      {E::Canceled, "canceled"},
      {E::Unavailable, "unavailable"},
  }};
  static constexpr std::array<std::string_view, 3> variant_docs = {
      " Read (or nothing stored yet); secrets work.",
      " The user canceled the keychain prompt. Nothing asks again until a retry.",
      " The keychain failed for another reason; the next access tries again.",
  };
};
