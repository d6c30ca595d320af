#include "catalogue/command_catalogue.hpp"

#include <optional>
#include <string>

namespace corvana::catalogue {

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      command<Result<std::optional<std::string>>(AppState&, std::string)>("get_app_setting", kSync,
                                                                          {"state", "key"}),
      command<void(bool)>("set_sync_in_progress", kSync, {"active"}),
      command<void(std::string)>("dev_log", kSync, {"line"}),
  };
  return table;
}

}  // namespace corvana::catalogue
