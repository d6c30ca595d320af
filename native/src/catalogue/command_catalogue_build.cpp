/*
 * Turns the command table into descriptors by having each entry describe itself.
 */
#include "catalogue/command_catalogue.hpp"

namespace corvana::catalogue {

std::vector<CommandDescriptor> build_command_catalogue(TypeCollection& types) {
  const auto& table = command_table();
  std::vector<CommandDescriptor> out;
  out.reserve(table.size());
  // One push per entry in table order, so out[i] describes table[i].
  for (const auto& spec : table) out.push_back(spec.describe(spec, types));
  return out;
}

}  // namespace corvana::catalogue
