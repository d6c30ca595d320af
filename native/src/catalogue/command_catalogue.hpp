#pragma once
// The command table: every command the back end answers, in catalogue order.
#include <vector>

#include "catalogue/command_spec.hpp"

namespace corvana::catalogue {

// The 105 commands, in the order they are registered (and the front end's
// `ipcCommands` follows).
const std::vector<CommandSpec>& command_table();

// Describes every command of the table; registers each record a command names
// (and each record those contain) in `types`.
std::vector<CommandDescriptor> build_command_catalogue(TypeCollection& types);

}  // namespace corvana::catalogue
