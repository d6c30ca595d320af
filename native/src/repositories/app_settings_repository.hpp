#pragma once
// Text settings of this installation under text keys. Per device: never synced.
#include <optional>
#include <string>

#include "db/db_connection.hpp"

namespace corvana {

// This installation's id, made once on first use.
inline constexpr const char* kDeviceIdKey = "device_id";

struct AppSettingsRepository {
  static Result<std::optional<std::string>> get(db::DbConnection& conn, const std::string& key);
  static Result<void> set(db::DbConnection& conn, const std::string& key, const std::string& value);
  static Result<void> remove(db::DbConnection& conn, const std::string& key);  // "delete"
  // Stores `default_value` only when the key is absent; answers the stored value.
  static Result<std::string> get_or_insert(db::DbConnection& conn, const std::string& key,
                                           const std::string& default_value);
};

}  // namespace corvana
