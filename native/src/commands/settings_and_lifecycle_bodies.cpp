/*
 * Lists the bindings for the app settings commands and the lifecycle commands in one table,
 * pairing each signature type and name with the function that runs it.
 */
#include "commands/app_settings_commands.hpp"
#include "commands/family_bodies.hpp"
#include "commands/lifecycle_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

// The rows join two families whose functions are declared in separate headers, so both includes
// are needed for the addresses below.
std::vector<catalogue::BodyBinding> settings_and_lifecycle_bodies() {
  return {
      bind_body<sig::get_app_setting>("get_app_setting", &get_app_setting),
      bind_body<sig::set_app_setting>("set_app_setting", &set_app_setting),
      bind_body<sig::delete_app_setting>("delete_app_setting", &delete_app_setting),
      bind_body<sig::dev_log>("dev_log", &dev_log),
      bind_body<sig::set_sync_in_progress>("set_sync_in_progress", &set_sync_in_progress),
      bind_body<sig::quit_app>("quit_app", &quit_app),
      bind_body<sig::get_database_damage>("get_database_damage", &get_database_damage),
      bind_body<sig::reset_local_data>("reset_local_data", &reset_local_data),
  };
}

}  // namespace corvana::commands
