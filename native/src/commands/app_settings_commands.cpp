#include "commands/app_settings_commands.hpp"

#include "repositories/app_settings_repository.hpp"

namespace corvana::commands {

Result<std::optional<std::string>> get_app_setting(AppState& state, std::string key) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::get(conn, key);
}

Result<void> set_app_setting(AppState& state, std::string key, std::string value) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::set(conn, key, value);
}

Result<void> delete_app_setting(AppState& state, std::string key) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::remove(conn, key);
}

}  // namespace corvana::commands
