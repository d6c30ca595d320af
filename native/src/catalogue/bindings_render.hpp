#pragma once
// Renders the command catalogue and its type descriptions as the front end's
// TypeScript bindings (src/ipc/bindings.generated.ts).
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"

namespace corvana::catalogue {

// The whole file text. Fails (message in `error`) on a type the front end
// cannot hold exactly, such as a 64-bit integer.
bool render_bindings(const std::vector<CommandDescriptor>& commands, const TypeCollection& types,
                     std::string& out, std::string& error);

// A short line diff of two texts, empty when they are equal.
std::string line_diff(const std::string& expected, const std::string& actual, size_t max_lines = 40);

}  // namespace corvana::catalogue
