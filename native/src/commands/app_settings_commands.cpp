#include "commands/app_settings_commands.hpp"

#include <string_view>

#include "catalogue/command_signatures.hpp"
#include "storage/startup_backfill.hpp"
#include "repositories/app_settings_repository.hpp"

namespace corvana::commands {

namespace {

// Keys the back end writes for itself: the device id (a changed one makes the
// other devices see a stranger) and the flags of the one-time start-up repairs
// (a removed one reruns the repair at every start). All repair flags share the
// prefix, so a new repair is covered without being listed here.
constexpr std::string_view kRepairFlagPrefix = "startup_";
static_assert(std::string_view(kDimensionsBackfillDoneKey).starts_with(kRepairFlagPrefix));
static_assert(std::string_view(kExifRepairDoneKey).starts_with(kRepairFlagPrefix));

Result<void> refuse_owned_key(const std::string& key) {
  if (key == kDeviceIdKey || key.starts_with(kRepairFlagPrefix))
    return unexpected(AppError::invalid_input("the setting `" + key +
                                              "` is kept by Corvana itself and cannot be changed or deleted"));
  return {};
}

}  // namespace

Result<std::optional<std::string>> get_app_setting(AppState& state, std::string key) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::get(conn, key);
}

Result<void> set_app_setting(AppState& state, std::string key, std::string value) {
  CORVANA_TRY_VOID(refuse_owned_key(key));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::set(conn, key, value);
}

Result<void> delete_app_setting(AppState& state, std::string key) {
  CORVANA_TRY_VOID(refuse_owned_key(key));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return AppSettingsRepository::remove(conn, key);
}

std::vector<catalogue::BodyBinding> app_settings_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::get_app_setting>("get_app_setting", &get_app_setting),
      bind_body<sig::set_app_setting>("set_app_setting", &set_app_setting),
      bind_body<sig::delete_app_setting>("delete_app_setting", &delete_app_setting),
  };
}

}  // namespace corvana::commands
