/*
 * Builds the rejection text for a bad command argument, which decode_arg and read_arg report
 * through err.
 */
#include "catalogue/command_spec.hpp"

namespace corvana::catalogue {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(cause);
}

}  // namespace corvana::catalogue
