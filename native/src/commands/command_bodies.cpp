#include "commands/command_bodies.hpp"

#include "catalogue/command_signatures.hpp"
#include "commands/app_settings_commands.hpp"
#include "commands/lifecycle_commands.hpp"
#include "commands/source_image_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> command_bodies() {
  return {
      bind_body<sig::get_app_setting>("get_app_setting", &get_app_setting),
      bind_body<sig::set_app_setting>("set_app_setting", &set_app_setting),
      bind_body<sig::delete_app_setting>("delete_app_setting", &delete_app_setting),
      bind_body<sig::dev_log>("dev_log", &dev_log),
      bind_body<sig::set_sync_in_progress>("set_sync_in_progress", &set_sync_in_progress),
      bind_body<sig::quit_app>("quit_app", &quit_app),
      bind_body<sig::cancel_pending_import>("cancel_pending_import", &cancel_pending_import),
      bind_body<sig::reset_local_data>("reset_local_data", &reset_local_data),
  };
}

}  // namespace corvana::commands
