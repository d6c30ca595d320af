/*
 * Keeps text values under text keys in the app_settings table through single statements on the
 * caller's connection. An absent key reads as an empty optional rather than an error, and both
 * inserts settle a key that already exists inside the statement itself: set replaces the value,
 * get_or_insert leaves it.
 */
#include "repositories/app_settings_repository.hpp"

namespace corvana {

Result<std::optional<std::string>> AppSettingsRepository::get(db::DbConnection& conn, const std::string& key) {
  return conn.query_text("SELECT value FROM app_settings WHERE key = ?1", key);
}

Result<void> AppSettingsRepository::set(db::DbConnection& conn, const std::string& key,
                                        const std::string& value) {
  CORVANA_TRY(conn.execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value));
  return {};
}

Result<void> AppSettingsRepository::remove(db::DbConnection& conn, const std::string& key) {
  CORVANA_TRY(conn.execute("DELETE FROM app_settings WHERE key = ?1", key));
  return {};
}

Result<std::string> AppSettingsRepository::get_or_insert(db::DbConnection& conn, const std::string& key,
                                                         const std::string& default_value) {
  CORVANA_TRY(conn.execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING", key,
      default_value));
  // Read back because an existing row beats the insert: with "a" stored and "b" passed, the answer
  // is "a".
  auto stored = CORVANA_TRY(get(conn, key));
  if (!stored) return unexpected(AppError::not_found("app setting " + key + " missing right after insert"));
  return *stored;
}

}  // namespace corvana
