#pragma once
// The command bodies bound to the command table, gathered from every command
// family (each binds its own beside its commands). A command without a body is
// still routed and decoded, and answers "command not available yet: NAME".
#include <vector>

#include "catalogue/command_spec.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> command_bodies();

}  // namespace corvana::commands
