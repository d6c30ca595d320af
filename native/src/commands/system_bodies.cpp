/*
 * Gathers the bindings of the system commands and of save_export_file in one list, each pairing a
 * signature type and a command name with the function that carries the command out.
 */
#include "commands/export_commands.hpp"
#include "commands/family_bodies.hpp"
#include "commands/system_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> system_bodies() {
  return {
      bind_body<sig::get_system_specs>("get_system_specs", &get_system_specs),
      bind_body<sig::get_available_disk_gb>("get_available_disk_gb", &get_available_disk_gb),
      bind_body<sig::get_runtime_info>("get_runtime_info", &get_runtime_info),
      bind_body<sig::clear_app_cache>("clear_app_cache", &clear_app_cache),
      bind_body<sig::save_export_file>("save_export_file", &save_export_file),
  };
}

}  // namespace corvana::commands
